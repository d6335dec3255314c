#pragma once
// The status icon behind the desktop state.
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/menu.hpp"

namespace velun_lib::desktop::platform {

// The status icon with the tray menu; the error is the shell's (no status
// icon host on the session bus).
std::expected<std::shared_ptr<velun_shell::Tray>, std::string> create(
    velun_shell::AppHandle& app, const std::vector<std::shared_ptr<velun_shell::MenuItem>>& menu);

// The status icon's image: 32 x 32 RGBA, black with transparency.
inline constexpr int tray_image_size = 32;
std::span<const unsigned char> tray_image();

}  // namespace velun_lib::desktop::platform
