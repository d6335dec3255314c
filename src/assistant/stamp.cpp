/*
 * Turns a file's status into a stamp of its size, its modification time in nanoseconds as decimal
 * text and its device:inode pair, refusing links and times that cannot be expressed.
 */
#include <string>

#include "assistant/confinement.hpp"

namespace velun_lib::assistant {
namespace {

std::string decimal(unsigned __int128 value) {
  // std::to_string has no overload for 128-bit values; the do-while still yields one digit for
  // zero.
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

std::expected<Stamp, std::string> stamp(const std::filesystem::path& path) {
  const auto found = velun_platform::files::status(path);
  if (!found) return std::unexpected(std::string("file_io"));
  return stamp_metadata(*found);
}

std::expected<Stamp, std::string> stamp_metadata(const velun_platform::files::Status& status) {
  if (status.kind == velun_platform::files::Kind::link) return std::unexpected(std::string("assistant_path_denied"));
  // Nanoseconds since the epoch; a time before it cannot be stamped.
  if (status.modified.seconds < 0 || status.modified.nanoseconds >= 1'000'000'000)
    return std::unexpected(std::string("file_io"));
  // Widened before multiplying, as 64 bits overflow past about 18.4 billion seconds; 5 s and 7 ns
  // give 5000000007.
  const unsigned __int128 nanoseconds =
      static_cast<unsigned __int128>(status.modified.seconds) * 1'000'000'000u + status.modified.nanoseconds;
  Stamp stamp;
  stamp.size = status.size;
  stamp.modified = decimal(nanoseconds);
  stamp.identity = std::to_string(status.identity.device) + ":" + std::to_string(status.identity.inode);
  return stamp;
}

}  // namespace velun_lib::assistant
