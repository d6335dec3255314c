#include "version_content/version_content.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "uuid/uuid.hpp"

namespace velun_lib::version_content {
namespace {

namespace fs = std::filesystem;

constexpr const char* folder_name = "version-content";

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// The parent of an absolute path equals the folder, compared component by
// component without resolving links or "..".
// The form this program gives staged files: lower-case hyphenated UUID. The
// start-up sweep removes only these, like the sweep of upload temporaries.
bool canonical_name(const fs::path& path) {
  const std::string stem = path.stem().string();
  const auto id = uuid::parse(stem);
  return path.extension() == ".velun-version" && id && uuid::to_string(*id) == stem;
}

bool directly_in(const fs::path& folder, const fs::path& path) {
  return path.is_absolute() && path.has_filename() && path.parent_path() == folder;
}

}  // namespace

std::expected<fs::path, std::string> directory(const fs::path& cache_dir) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return fail("file_io");
  const fs::path folder = cache_dir / folder_name;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("file_io");
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return fail("file_io");
  if (!S_ISDIR(info.st_mode)) return fail("temp_path_invalid");
  if (chmod(folder.c_str(), 0700) != 0) return fail("file_io");
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return fail("file_io");
  return canonical;
}

bool owned_name(const fs::path& path) {
  return path.extension() == ".velun-version" && uuid::parse(path.stem().string()).has_value();
}

std::expected<void, std::string> discard(const fs::path& cache_dir, const fs::path& path) {
  auto folder = directory(cache_dir);
  if (!folder) return std::unexpected(folder.error());
  if (!directly_in(*folder, path) || !owned_name(path)) return fail("temp_path_invalid");
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail("temp_path_invalid");
  }
  if (!S_ISREG(info.st_mode)) return fail("temp_path_invalid");
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail("temp_remove_failed");
  return {};
}

std::expected<void, std::string> discard_after_encryption(const fs::path& cache_dir, const fs::path& path) {
  auto folder = directory(cache_dir);
  if (!folder) return std::unexpected(folder.error());
  if (!directly_in(*folder, path) || !owned_name(path)) return {};
  return discard(cache_dir, path);
}

std::expected<void, std::string> cleanup(const fs::path& cache_dir) {
  auto folder = directory(cache_dir);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::directory_iterator entries(*folder, ec);
  if (ec) return fail("file_io");
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::path path = entries->path();
    if (!canonical_name(path)) continue;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return fail("file_io");
    if (!S_ISREG(info.st_mode)) continue;
    if (auto gone = discard(cache_dir, path); !gone) return gone;
  }
  if (ec) return fail("file_io");
  return {};
}

}  // namespace velun_lib::version_content
