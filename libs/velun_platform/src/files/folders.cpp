// Listing folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "system.hpp"

namespace velun_platform::files {
namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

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

}  // namespace

Result<std::vector<Entry>> list_folder(const Fd& folder) {
  // A descriptor of its own, so the listing neither moves nor needs the
  // caller's offset.
  const int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system::last_error("list", ""));
  std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(system::error(code, "list", ""));
  }
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(system::last_error("list", ""));
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    Kind kind = kind_of_type(entry->d_type);
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type to a status call.
      struct stat found {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was listed
        return std::unexpected(system::last_error("status", name));
      }
      kind = S_ISREG(found.st_mode) ? Kind::regular
             : S_ISDIR(found.st_mode) ? Kind::folder
             : S_ISLNK(found.st_mode) ? Kind::link
                                      : Kind::other;
    }
    entries.push_back({std::string(name), kind});
  }
}

}  // namespace velun_platform::files
