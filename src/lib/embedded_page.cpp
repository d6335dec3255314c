// The embedded page as the executables hand it to the application: the
// generated asset table and the window icon made from icons/icon.png. Built
// into the velun_assets library, never into velun_lib.
#include <cstddef>

#include "lib/assets.hpp"

extern const unsigned char velun_window_icon_rgba[];
extern const std::size_t velun_window_icon_rgba_size;

namespace velun_lib::assets {

Page embedded_page() { return {table(), {velun_window_icon_rgba, velun_window_icon_rgba_size}}; }

}  // namespace velun_lib::assets
