#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "system.hpp"

namespace velun_platform::files {
namespace {

int flags_of(const Open& how) {
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (how.access) {
    case Access::read:
      flags |= O_RDONLY;
      break;
    case Access::write:
      flags |= O_WRONLY;
      break;
    case Access::read_write:
      flags |= O_RDWR;
      break;
  }
  if (how.create == Create::if_missing) flags |= O_CREAT;
  if (how.create == Create::new_only) flags |= O_CREAT | O_EXCL;
  if (how.truncate) flags |= O_TRUNC;
  if (how.source) flags |= O_NONBLOCK | O_NOCTTY;
  return flags;
}

// A folder open of a link fails with ENOTDIR, as for a file: look again to
// tell the two apart.
Error folder_error(int code, int folder, const char* name, std::string_view shown) {
  if (code == ENOTDIR) {
    struct stat found {};
    if (::fstatat(folder, name, &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(found.st_mode))
      return system::error(ELOOP, "open folder", shown);
  }
  return system::error(code, "open folder", shown);
}

Result<Fd> folder_at(int folder, const char* name, std::string_view shown) {
  const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(folder_error(errno, folder, name, shown));
  return Fd(fd);
}

Result<Fd> unnamed_at(int folder, const char* name, std::uint32_t permissions, std::string_view shown) {
  const int fd = ::openat(folder, name, O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (fd >= 0) return Fd(fd);
  const int code = errno;
  Error failed = system::error(code, "create unnamed in", shown);
  // Kernels without unnamed files take the flag for O_DIRECTORY alone.
  if (code == EOPNOTSUPP || code == EISDIR || code == EINVAL) failed.kind = Error::Kind::unsupported;
  return std::unexpected(std::move(failed));
}

}  // namespace

Result<Fd> open_file(const Place& place, const Open& how) {
  const auto at = system::resolve(place, "open");
  if (!at) return std::unexpected(at.error());
  const int fd = ::openat(at->folder, at->name, flags_of(how), static_cast<mode_t>(how.permissions));
  if (fd < 0) return std::unexpected(system::last_error("open", place.name()));
  return Fd(fd);
}

Result<Fd> open_folder(const Place& place) {
  const auto at = system::resolve(place, "open folder");
  if (!at) return std::unexpected(at.error());
  return folder_at(at->folder, at->name, place.name());
}

Result<Fd> open_folder_following(const std::filesystem::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos)
    return std::unexpected(system::refused("open folder", path.native()));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system::last_error("open folder", path.native()));
  return Fd(fd);
}

Result<Fd> open_folder_chain(const Fd& base, std::span<const std::string> names) {
  for (const auto& name : names) {
    if (!system::one_component(name)) return std::unexpected(system::refused("open folder", name));
  }
  auto current = folder_at(base.get(), ".", ".");
  for (const auto& name : names) {
    if (!current) return current;
    current = folder_at(current->get(), name.c_str(), name);
  }
  return current;
}

Result<Fd> create_unnamed(const Place& folder, std::uint32_t permissions) {
  const auto at = system::resolve(folder, "create unnamed in");
  if (!at) return std::unexpected(at.error());
  return unnamed_at(at->folder, at->name, permissions, folder.name());
}

Result<Fd> create_unnamed(const Fd& folder, std::uint32_t permissions) {
  return unnamed_at(folder.get(), ".", permissions, ".");
}

Result<void> link_unnamed(const Fd& file, const Place& name) {
  const auto at = system::resolve(name, "link");
  if (!at) return std::unexpected(at.error());
  // Linking through /proc needs no privilege, unlike linking the descriptor
  // itself (AT_EMPTY_PATH).
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  if (::linkat(AT_FDCWD, self.c_str(), at->folder, at->name, AT_SYMLINK_FOLLOW) != 0)
    return std::unexpected(system::last_error("link", name.name()));
  return {};
}

}  // namespace velun_platform::files
