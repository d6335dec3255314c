#include "velun_shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velun_shell::paths {
namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      fs::path(found->pw_dir).is_absolute()) {
    return fs::path(found->pw_dir);
  }
  return std::unexpected(std::string("unknown path: no home folder"));
}

// The XDG base folder: the variable when it holds an absolute path (relative
// values are invalid and ignored), else the default under the home folder.
std::expected<fs::path, std::string> base_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && fs::path(value).is_absolute()) return fs::path(value);
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / fallback;
}

}  // namespace

std::expected<fs::path, std::string> data_dir(std::string_view identifier) {
  auto base = base_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier;
}

std::expected<fs::path, std::string> cache_dir(std::string_view identifier) {
  auto base = base_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / identifier;
}

}  // namespace velun_shell::paths
