#pragma once
// Opening a downloaded file with its default application and showing it in
// the file manager, for files directly in the user's Downloads folder.
//
// Both commands first check the page's path (check): it must be absolute
// and name a regular file itself (a symbolic link is refused, whatever it
// points to) whose folder is the Downloads folder, not a folder below it.
// Opening is refused for files that could run code (see
// transfer::refused_for_opening); showing works for any file that passes
// the check.
#include <expected>
#include <filesystem>
#include <string>

#include "transfer/transfer.hpp"

namespace velun_lib::downloads {

// The user's Downloads folder (the one the transfers download into);
// "download_dir_missing" when none can be named.
std::expected<std::filesystem::path, std::string> downloads();

// A path that passed the check.
struct Checked {
  std::filesystem::path path;  // canonical
  bool refuse_open = false;
};

// Errors: "invalid_download_destination" (a relative path, not a regular
// file, a link, not directly in Downloads), "file_io" (the file cannot be
// examined or resolved), "download_dir_missing" (the folder cannot be
// resolved).
std::expected<Checked, std::string> check(const std::filesystem::path& downloads, const std::string& path);

// The desktop's workspace: what the file manager and the default
// applications are asked to do. Also used by the assistant's file actions.
namespace macos {

// The file URL of a canonical path; "invalid_download_destination" when the
// path is not UTF-8.
std::expected<std::string, std::string> file_url(const std::filesystem::path& path);

// Starts the default application for the file; false when it could not.
bool open(const std::filesystem::path& path, transfer::Launcher& launcher = transfer::desktop_launcher());

// Shows the file selected in the file manager, else opens its folder.
// Reports no failure: there is nothing more the caller could do.
void reveal(const std::filesystem::path& path, transfer::Launcher& launcher = transfer::desktop_launcher());

}  // namespace macos

// The commands' steps with the folder and the launcher given.
std::expected<void, std::string> open_download(const std::filesystem::path& downloads, const std::string& path,
                                               transfer::Launcher& launcher);
std::expected<void, std::string> reveal_download(const std::filesystem::path& downloads, const std::string& path,
                                                 transfer::Launcher& launcher);

namespace commands {

// Errors as check, and "download_open_refused", "download_open_failed".
std::expected<void, std::string> download_open(const std::string& path);
std::expected<void, std::string> download_reveal(const std::string& path);

}  // namespace commands

}  // namespace velun_lib::downloads
