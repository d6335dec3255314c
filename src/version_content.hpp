#pragma once
// Staged previous versions of files: downloaded into the private folder
// "version-content" of the cache folder and removed once used.
#include <expected>
#include <filesystem>
#include <string>

namespace velun_lib::version_content {

// Creates the cache folder if needed and the private folder "version-content"
// in it (mode 0700, a real folder, not a link), then removes the staged
// previous-version files left in it (a UUID followed by ".velun-version").
// Errors: "file_io" for an input/output failure, "temp_path_invalid" when the
// folder is not a real folder.
std::expected<void, std::string> cleanup(const std::filesystem::path& cache_dir);

}  // namespace velun_lib::version_content
