#include "upload_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>

#include "upload_journal/decode.hpp"
#include "upload_journal/file_io.hpp"
#include "upload_journal/json_text.hpp"

namespace velun_lib::upload_source {
namespace {

namespace decode = upload_journal::decode;
using upload_journal::file_io::UniqueFd;

std::string time_text(const struct timespec& time) {
  return std::to_string(time.tv_sec) + ":" + std::to_string(time.tv_nsec);
}

}  // namespace

std::expected<SourceIdentity, std::string> SourceIdentity::from_metadata(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return std::unexpected(std::string("symlink_upload"));
  SourceIdentity identity;
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.device = std::to_string(static_cast<std::uint64_t>(status.st_dev));
  identity.inode = std::to_string(static_cast<std::uint64_t>(status.st_ino));
  identity.modified = time_text(status.st_mtim);
  identity.changed = time_text(status.st_ctim);
  return identity;
}

std::expected<SourceIdentity, std::string> SourceIdentity::read(const std::filesystem::path& path) {
  // O_PATH opens without reading or blocking (a pipe, a device) and, with
  // O_NOFOLLOW, gives the link itself, whose status is then refused.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string("file_io"));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(std::string("file_io"));
  return from_metadata(status);
}

std::expected<SourceIdentity, std::string> SourceIdentity::from_json(const nlohmann::json& value) {
  auto node = upload_journal::json_text::from_json(value);
  auto identity = decode(node);
  if (!identity) return std::unexpected(identity.error().text());
  return std::move(*identity);
}

std::expected<SourceIdentity, decode::Error> SourceIdentity::decode(upload_journal::json_text::Node& value) {
  return decode::read_typed<SourceIdentity>(
      value, "struct SourceIdentity", decode::Unknown::Skip, [](SourceIdentity& identity) {
        return std::array<decode::Field, 6>{{
            {"assistant", decode::Presence::OptionalFlag, decode::flag_into(identity.assistant)},
            {"size", decode::Presence::Required, decode::into(identity.size, decode::read_u64)},
            {"device", decode::Presence::Required, decode::text_into(identity.device)},
            {"inode", decode::Presence::Required, decode::text_into(identity.inode)},
            {"modified", decode::Presence::Required, decode::text_into(identity.modified)},
            {"changed", decode::Presence::Required, decode::text_into(identity.changed)},
        }};
      });
}

void SourceIdentity::append_json(std::string& out) const {
  using upload_journal::json_text::append_string;
  out += '{';
  if (assistant) out += "\"assistant\":true,";
  out += "\"size\":" + std::to_string(size);
  out += ",\"device\":";
  append_string(out, device);
  out += ",\"inode\":";
  append_string(out, inode);
  out += ",\"modified\":";
  append_string(out, modified);
  out += ",\"changed\":";
  append_string(out, changed);
  out += '}';
}

std::string SourceIdentity::to_json_text() const {
  std::string out;
  append_json(out);
  return out;
}

}  // namespace velun_lib::upload_source
