// Free space and the single-holder lock.
#include <sys/file.h>
#include <sys/statvfs.h>

#include <limits>

#include "system.hpp"

namespace velun_platform::files {

Result<std::uint64_t> free_space(const std::filesystem::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos)
    return std::unexpected(system::refused("free space", path.native()));
  struct statvfs found {};
  if (::statvfs(path.c_str(), &found) != 0) return std::unexpected(system::last_error("free space", path.native()));
  const unsigned __int128 bytes = static_cast<unsigned __int128>(found.f_bavail) * found.f_frsize;
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  return bytes > most ? most : static_cast<std::uint64_t>(bytes);
}

Result<void> lock_exclusive(const Fd& file) {
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::unexpected(system::last_error("lock", ""));
  }
  return {};
}

}  // namespace velun_platform::files
