#include "velun_platform/attributes.hpp"

#include <sys/xattr.h>

#include <cerrno>

#include "files/system.hpp"

namespace velun_platform::attributes {
namespace {

bool none(int code) { return code == ENODATA || code == ENOTSUP; }

}  // namespace

files::Result<std::optional<std::size_t>> size(const files::Fd& file, const std::string& name) {
  const ssize_t length = ::fgetxattr(file.get(), name.c_str(), nullptr, 0);
  if (length >= 0) return static_cast<std::size_t>(length);
  if (none(errno)) return std::nullopt;
  return std::unexpected(files::system::last_error("attribute", name));
}

files::Result<std::size_t> read(const files::Fd& file, const std::string& name, std::span<std::uint8_t> buffer) {
  const ssize_t length = ::fgetxattr(file.get(), name.c_str(), buffer.data(), buffer.size());
  if (length >= 0) return static_cast<std::size_t>(length);
  if (none(errno)) return 0;
  return std::unexpected(files::system::last_error("attribute", name));
}

files::Result<void> write(const files::Fd& file, const std::string& name, std::span<const std::uint8_t> value) {
  if (::fsetxattr(file.get(), name.c_str(), value.data(), value.size(), 0) == 0) return {};
  const int code = errno;
  auto failed = files::system::error(code, "set attribute", name);
  if (code == ENOTSUP) failed.kind = files::Error::Kind::unsupported;
  return std::unexpected(std::move(failed));
}

}  // namespace velun_platform::attributes
