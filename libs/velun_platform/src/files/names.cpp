// Making, removing and renaming names.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system.hpp"

namespace velun_platform::files {

Result<void> make_folder(const Place& place, std::uint32_t permissions) {
  const auto at = system::resolve(place, "make folder");
  if (!at) return std::unexpected(at.error());
  if (::mkdirat(at->folder, at->name, static_cast<mode_t>(permissions)) != 0)
    return std::unexpected(system::last_error("make folder", place.name()));
  return {};
}

Result<void> remove_file(const Place& place) {
  const auto at = system::resolve(place, "remove");
  if (!at) return std::unexpected(at.error());
  if (::unlinkat(at->folder, at->name, 0) != 0) return std::unexpected(system::last_error("remove", place.name()));
  return {};
}

Result<void> rename(const Place& from, const Place& to) {
  const auto a = system::resolve(from, "rename");
  if (!a) return std::unexpected(a.error());
  const auto b = system::resolve(to, "rename");
  if (!b) return std::unexpected(b.error());
  if (::renameat(a->folder, a->name, b->folder, b->name) != 0)
    return std::unexpected(system::last_error("rename", from.name()));
  return {};
}

Result<void> rename_exclusive(const Place& from, const Place& to) {
  const auto a = system::resolve(from, "rename");
  if (!a) return std::unexpected(a.error());
  const auto b = system::resolve(to, "rename");
  if (!b) return std::unexpected(b.error());
  if (::renameat2(a->folder, a->name, b->folder, b->name, RENAME_NOREPLACE) == 0) return {};
  const int code = errno;
  Error failed = system::error(code, "rename", from.name());
  // File systems without exclusive rename answer with one of these.
  if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP) failed.kind = Error::Kind::unsupported;
  return std::unexpected(std::move(failed));
}

}  // namespace velun_platform::files
