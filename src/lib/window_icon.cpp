#include <cstddef>

#include "lib/assets.hpp"

// Generated from icons/icon.png at build time (in the velun_assets library).
extern const unsigned char velun_window_icon_rgba[];
extern const std::size_t velun_window_icon_rgba_size;

namespace velun_lib::assets {

std::span<const unsigned char> window_icon_rgba() { return {velun_window_icon_rgba, velun_window_icon_rgba_size}; }

}  // namespace velun_lib::assets
