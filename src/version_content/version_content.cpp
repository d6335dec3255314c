#include "version_content/version_content.hpp"

#include "owned_folder/owned_folder.hpp"

namespace velun_lib::version_content {
namespace {

namespace fs = std::filesystem;

constexpr const char* folder_name = "version-content";
// Discarding takes a staged file's name in any form the UUID parser takes;
// the start-up sweep removes only the form this program writes, like the
// sweep of upload temporaries.
constexpr owned_folder::Naming naming(".velun-version");

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// The staging folder, open and set to mode 0700 again; "file_io" for an
// input/output failure, "temp_path_invalid" when it is not a real folder.
std::expected<owned_folder::Folder, std::string> staging_folder(const fs::path& cache_dir) {
  auto folder = owned_folder::make(cache_dir, folder_name, true);
  if (!folder) return fail(folder.error() == owned_folder::MakeError::not_a_folder ? "temp_path_invalid" : "file_io");
  return std::move(*folder);
}

}  // namespace

std::expected<fs::path, std::string> directory(const fs::path& cache_dir) {
  auto folder = staging_folder(cache_dir);
  if (!folder) return std::unexpected(folder.error());
  return std::move(folder->path);
}

bool owned_name(const fs::path& path) { return naming.ours(path.filename().native()); }

std::string fresh_name() { return naming.fresh(); }

std::expected<void, std::string> discard(const fs::path& cache_dir, const fs::path& path) {
  auto folder = staging_folder(cache_dir);
  if (!folder) return std::unexpected(folder.error());
  return owned_folder::discard(*folder, naming, path);
}

std::expected<void, std::string> discard_after_encryption(const fs::path& cache_dir, const fs::path& path) {
  auto folder = staging_folder(cache_dir);
  if (!folder) return std::unexpected(folder.error());
  if (!owned_folder::belongs(*folder, naming, path)) return {};
  return owned_folder::discard(*folder, naming, path);
}

std::expected<void, std::string> cleanup(const fs::path& cache_dir) {
  // At start-up an entry in the folder's place that is not a folder is set
  // aside rather than stopping every start.
  auto folder = owned_folder::make_setting_aside(cache_dir, folder_name, true);
  if (!folder) return fail(folder.error() == owned_folder::MakeError::not_a_folder ? "temp_path_invalid" : "file_io");
  const owned_folder::SweepRules rules{
      .takes = [](std::string_view name) { return naming.as_written(name); },
      .stale = {},
      // Anything but a regular file under a staged name stays; every other
      // problem stops start-up.
      .carry_on = owned_folder::stop_at_failures,
  };
  const auto swept = owned_folder::sweep(folder->fd, rules);
  if (!swept) {
    return fail(swept.error().kind == owned_folder::Problem::Kind::removal ? "temp_remove_failed" : "file_io");
  }
  return {};
}

}  // namespace velun_lib::version_content
