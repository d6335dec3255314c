#include "desktop/platform/platform.hpp"

#include <array>

namespace velun_lib::desktop::platform {
namespace {

constexpr int side = tray_image_size;

// A cloud: three discs on a flat base, opaque black on transparency.
constexpr bool in_cloud(int x, int y) {
  struct Disc {
    int cx, cy, r;
  };
  constexpr Disc discs[] = {{10, 18, 6}, {17, 13, 8}, {24, 18, 6}};
  for (const auto& d : discs) {
    if ((x - d.cx) * (x - d.cx) + (y - d.cy) * (y - d.cy) <= d.r * d.r) return true;
  }
  return x >= 10 && x <= 24 && y >= 18 && y <= 24;
}

constexpr std::array<unsigned char, side * side * 4> make_image() {
  std::array<unsigned char, side * side * 4> pixels{};
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) pixels[(y * side + x) * 4 + 3] = in_cloud(x, y) ? 255 : 0;
  }
  return pixels;
}

constexpr auto image = make_image();

}  // namespace

std::span<const unsigned char> tray_image() { return image; }

std::expected<std::shared_ptr<velun_shell::Tray>, std::string> create(
    velun_shell::AppHandle& app, const std::vector<std::shared_ptr<velun_shell::MenuItem>>& menu) {
  auto cache = app.cache_dir();
  if (!cache) return std::unexpected(cache.error());
  velun_shell::TrayConfig config;
  config.id = "velun";
  config.icon_rgba = tray_image();
  config.icon_size = side;
  config.icon_folder = *cache / "tray";
  config.icon_name = "velun-tray-symbolic";
  config.menu = menu;
  return app.create_tray(config);
}

}  // namespace velun_lib::desktop::platform
