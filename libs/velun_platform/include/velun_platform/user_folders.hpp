#pragma once
// The user's own folders as the desktop names them.
//
// What callers may rely on: the Downloads folder is the one the user's
// desktop settings name (the XDG user folder "DOWNLOAD"), else "Downloads"
// in the home folder; none when not even a home folder can be named. The
// folder may not exist yet. The answer is read once per process.
#include <filesystem>
#include <optional>

namespace velun_platform::user_folders {

std::optional<std::filesystem::path> downloads();

}  // namespace velun_platform::user_folders
