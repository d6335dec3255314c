#pragma once
// The application's folders, derived from its identifier the way the desktop
// expects: $XDG_DATA_HOME/<id> (default ~/.local/share/<id>) and
// $XDG_CACHE_HOME/<id> (default ~/.cache/<id>). Nothing is created here.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velun_shell::paths {

// The error is the path resolver's text (no usable home folder).
std::expected<std::filesystem::path, std::string> data_dir(std::string_view identifier);
std::expected<std::filesystem::path, std::string> cache_dir(std::string_view identifier);

}  // namespace velun_shell::paths
