#include "version_content.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "uuid.hpp"

namespace velun_lib::version_content {
namespace {

constexpr std::string_view folder_name = "version-content";
constexpr std::string_view staged_suffix = ".velun-version";

bool is_staged_name(std::string_view name) {
  if (!name.ends_with(staged_suffix)) return false;
  const std::string_view stem = name.substr(0, name.size() - staged_suffix.size());
  const auto id = uuid::parse(stem);
  return id && uuid::to_string(*id) == stem;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::expected<void, std::string> cleanup(const std::filesystem::path& cache_dir) {
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) return std::unexpected(std::string("file_io"));
  const std::string folder = (cache_dir / folder_name).string();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string("file_io"));
  // Opened without following a link: a planted link is refused, not followed.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(std::string(errno == ELOOP || errno == ENOTDIR ? "temp_path_invalid" : "file_io"));
  }
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return std::unexpected(std::string("file_io"));
  }
  if (fchmod(fd, 0700) != 0) return std::unexpected(std::string("file_io"));
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    struct stat info {};
    if (!is_staged_name(name) || fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) return std::unexpected(std::string("file_io"));
    errno = 0;
  }
  if (errno != 0) return std::unexpected(std::string("file_io"));
  return {};
}

}  // namespace velun_lib::version_content
