#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>

#include "system.hpp"

namespace velun_platform::files {
namespace {

Kind kind_of_mode(unsigned mode) {
  if (S_ISREG(mode)) return Kind::regular;
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISLNK(mode)) return Kind::link;
  return Kind::other;
}

Time time_of(const struct statx_timestamp& time) {
  return Time{time.tv_sec, time.tv_nsec};
}

Time time_of(const struct timespec& time) {
  return Time{static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

Status from_statx(const struct statx& found) {
  Status status;
  status.kind = kind_of_mode(found.stx_mode);
  status.size = found.stx_size;
  // The same device number stat gives, so identities taken either way agree.
  status.identity.device = makedev(found.stx_dev_major, found.stx_dev_minor);
  status.identity.inode = found.stx_ino;
  if ((found.stx_mask & STATX_BTIME) != 0) status.identity.birth = time_of(found.stx_btime);
  status.modified = time_of(found.stx_mtime);
  status.changed = time_of(found.stx_ctime);
  status.permissions = found.stx_mode & 07777;
  status.owner = found.stx_uid;
  return status;
}

Status from_stat(const struct stat& found) {
  Status status;
  status.kind = kind_of_mode(found.st_mode);
  status.size = static_cast<std::uint64_t>(found.st_size);
  status.identity.device = found.st_dev;
  status.identity.inode = found.st_ino;
  status.modified = time_of(found.st_mtim);
  status.changed = time_of(found.st_ctim);
  status.permissions = found.st_mode & 07777;
  status.owner = found.st_uid;
  return status;
}

// statx where the kernel has it (it alone reports birth times), else fstatat.
Result<Status> status_at(int folder, const char* name, int flags, std::string_view shown) {
  struct statx found {};
  if (::statx(folder, name, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &found) == 0)
    return from_statx(found);
  if (errno != ENOSYS) return std::unexpected(system::last_error("status", shown));
  struct stat old {};
  if (::fstatat(folder, name, &old, flags) != 0) return std::unexpected(system::last_error("status", shown));
  return from_stat(old);
}

}  // namespace

std::chrono::system_clock::time_point Time::as_time_point() const {
  const auto since_epoch = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

Result<Status> status(const Fd& file) { return status_at(file.get(), "", AT_EMPTY_PATH, ""); }

Result<Status> status(const Place& place) {
  const auto at = system::resolve(place, "status");
  if (!at) return std::unexpected(at.error());
  return status_at(at->folder, at->name, AT_SYMLINK_NOFOLLOW, place.name());
}

Result<Status> status_following(const Place& place) {
  const auto at = system::resolve(place, "status");
  if (!at) return std::unexpected(at.error());
  return status_at(at->folder, at->name, 0, place.name());
}

Result<Status> status_without_links(const std::filesystem::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos)
    return std::unexpected(system::refused("status", path.native()));
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) {
    const int code = errno;
    Error failed = system::error(code, "status", path.native());
    if (code == ENOSYS || code == E2BIG) failed.kind = Error::Kind::unsupported;
    if (code == ELOOP) failed.kind = Error::Kind::link;
    return std::unexpected(std::move(failed));
  }
  const Fd opened(static_cast<int>(fd));
  return status(opened);
}

Result<std::filesystem::path> canonical(const std::filesystem::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos)
    return std::unexpected(system::refused("canonical", path.native()));
  char* found = ::realpath(path.c_str(), nullptr);
  if (found == nullptr) return std::unexpected(system::last_error("canonical", path.native()));
  std::filesystem::path real(found);
  std::free(found);
  return real;
}

}  // namespace velun_platform::files
