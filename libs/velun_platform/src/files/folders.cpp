// Listing folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "system.hpp"

namespace velun_platform::files {
namespace {

Kind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return Kind::regular;
    case DT_DIR:
      return Kind::folder;
    case DT_LNK:
      return Kind::link;
    default:
      return Kind::other;
  }
}

// The entries of the open folder fd, which the listing takes over. The
// kernel's entries are read straight into one buffer: a directory stream
// would cost three more calls per listing, and listings run for every
// folder a confined path passes.
// The entry's kind; nothing when it was removed since it was listed.
std::optional<Result<Kind>> kind_of(int fd, const struct dirent64& entry) {
  if (entry.d_type != DT_UNKNOWN) return Result<Kind>(kind_of_type(entry.d_type));
  // Some file systems leave the type to a status call.
  struct stat found {};
  if (::fstatat(fd, entry.d_name, &found, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return Result<Kind>(std::unexpected(system::last_error("status", entry.d_name)));
  }
  return Result<Kind>(S_ISREG(found.st_mode)   ? Kind::regular
                      : S_ISDIR(found.st_mode) ? Kind::folder
                      : S_ISLNK(found.st_mode) ? Kind::link
                                               : Kind::other);
}

// The entries of the open folder fd, which the listing takes over. The
// kernel's entries are read straight into one buffer: a directory stream
// would cost three more calls per listing, and listings run for every
// folder a confined path passes.
Result<std::vector<Entry>> list_owned(int fd) {
  const Fd folder(fd);
  alignas(struct dirent64) char buffer[32768];
  std::vector<Entry> entries;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system::last_error("list", ""));
    }
    if (got == 0) return entries;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      auto kind = kind_of(fd, *entry);
      if (!kind) continue;
      if (!*kind) return std::unexpected(kind->error());
      entries.push_back({std::string(name), **kind});
    }
  }
}

// The stream's buffer: whole dirent64 records, aligned for them.
constexpr std::size_t kStreamBuffer = 32768;

}  // namespace

FolderStream::FolderStream(Fd folder) : folder_(std::move(folder)), buffer_(kStreamBuffer + alignof(struct dirent64)) {}

Result<FolderStream> FolderStream::open(const Fd& folder) {
  const int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system::last_error("list", ""));
  return FolderStream(Fd(fd));
}

std::optional<Result<Entry>> FolderStream::next() {
  // The records start at an address aligned for them inside the buffer.
  const auto base = reinterpret_cast<std::uintptr_t>(buffer_.data());
  char* const records =
      buffer_.data() + ((alignof(struct dirent64) - base % alignof(struct dirent64)) % alignof(struct dirent64));
  while (!ended_) {
    if (at_ >= filled_) {
      const ssize_t got = ::getdents64(folder_.get(), records, kStreamBuffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        ended_ = true;
        return Result<Entry>(std::unexpected(system::last_error("list", "")));
      }
      if (got == 0) {
        ended_ = true;
        break;
      }
      at_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(records + at_);
    at_ += entry->d_reclen;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto kind = kind_of(folder_.get(), *entry);
    if (!kind) continue;
    if (!*kind) return Result<Entry>(std::unexpected(kind->error()));
    return Result<Entry>(Entry{std::string(name), **kind});
  }
  return std::nullopt;
}

Result<std::vector<Entry>> list_folder_following(const std::filesystem::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos)
    return std::unexpected(system::refused("list", path.native()));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system::last_error("list", path.native()));
  return list_owned(fd);
}

Result<std::vector<Entry>> list_folder(const Fd& folder) {
  // A descriptor of its own, so the listing neither moves nor needs the
  // caller's offset.
  const int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system::last_error("list", ""));
  return list_owned(fd);
}

}  // namespace velun_platform::files
