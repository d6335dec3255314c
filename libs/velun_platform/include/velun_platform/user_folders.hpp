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

// The XDG user folders exactly as the desktop's settings name them; none
// when a folder is not set (no fallback to a name in the home folder).
enum class Named { desktop, documents, download };
std::optional<std::filesystem::path> named(Named folder);

}  // namespace velun_platform::user_folders
