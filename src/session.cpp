#include "session.hpp"

#include "velun_crypto/stream.hpp"

namespace velun_lib::session {

std::expected<std::uint64_t, std::string> encrypted_size(std::uint64_t len) {
  // Checked here as well as in the size function so that the page always
  // gets this code, whatever the stream's own limit reports.
  if (len > velun_crypto::stream::max_sized_plaintext) return std::unexpected("encryption_too_large");
  const auto size = velun_crypto::stream::encrypted_size(len);
  if (!size) return std::unexpected("encryption_too_large");
  return *size;
}

}  // namespace velun_lib::session
