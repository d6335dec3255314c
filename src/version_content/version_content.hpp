#pragma once
// Staged previous versions of files: downloaded into the private folder
// "version-content" of the cache folder and removed once used. Nothing but a
// staged file (a UUID followed by ".velun-version", directly in that folder)
// is ever removed here, and a symbolic link is never followed or removed.
#include <expected>
#include <filesystem>
#include <string>

namespace velun_lib::version_content {

// The canonical staging folder: the cache folder is created when missing, the
// folder itself with mode 0700 and set to 0700 again. "file_io" for an
// input/output failure, "temp_path_invalid" when it is not a real folder.
std::expected<std::filesystem::path, std::string> directory(const std::filesystem::path& cache_dir);

// True when the name is a UUID (any form the parser takes) + ".velun-version".
bool owned_name(const std::filesystem::path& path);

// Removes one staged file, named by its absolute path in the staging folder.
// Already gone is success; any other path, or an entry that is not a regular
// file, is "temp_path_invalid"; a failed removal "temp_remove_failed".
std::expected<void, std::string> discard(const std::filesystem::path& cache_dir, const std::filesystem::path& path);

// After an upload encryption consumed its source: discards it when it is a
// staged file, leaves every other path alone.
std::expected<void, std::string> discard_after_encryption(const std::filesystem::path& cache_dir,
                                                          const std::filesystem::path& path);

// At start-up, before any command: removes every staged file left behind
// (named in the lower-case form this program creates).
// Errors as directory() and discard(); a failure stops start-up.
std::expected<void, std::string> cleanup(const std::filesystem::path& cache_dir);

}  // namespace velun_lib::version_content
