#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "system.hpp"
#include "velun_platform/file_path.hpp"

namespace velun_platform::files {

Result<std::string> current_path(const Fd& file) {
  struct stat found {};
  if (::fstat(file.get(), &found) != 0) return std::unexpected(system::last_error("path of", ""));
  // The kernel still names a removed file by its old path (with a mark).
  if (found.st_nlink == 0) return std::unexpected(system::error(ENOENT, "path of", ""));
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  std::array<char, PATH_MAX> buffer{};
  const ssize_t length = ::readlink(self.c_str(), buffer.data(), buffer.size());
  if (length < 0) return std::unexpected(system::last_error("path of", ""));
  if (static_cast<std::size_t>(length) >= buffer.size()) return std::unexpected(system::error(ENAMETOOLONG, "path of", ""));
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  if (!path.starts_with('/')) return std::unexpected(system::error(ENOENT, "path of", path));
  return path;
}

}  // namespace velun_platform::files
