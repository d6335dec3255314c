#pragma once
// The page a context serves: each asset is stored brotli-compressed and
// decompressed when the web view asks for it, and the window icon's pixels.
//
// The application library never names the embedded page: the executables
// hand it in (embedded_page()), and tests hand in a small page of their own,
// so that only the executables and the window tests link the page build.
#include <cstddef>
#include <span>

namespace velun_lib::assets {

struct Asset {
  const char* path;          // absolute, "/index.html"
  const char* content_type;  // by extension
  const unsigned char* data;  // brotli stream
  std::size_t stored_size;
  std::size_t served_size;
};

// The window icon is window_icon_size x window_icon_size pixels, 4 bytes (RGBA) each.
inline constexpr int window_icon_size = 512;

struct Page {
  std::span<const Asset> assets;  // sorted by path
  std::span<const unsigned char> window_icon_rgba;
};

// Defined by the velun_assets library (generated at build time); only the
// executables and the window tests link it.
std::span<const Asset> table();
Page embedded_page();

}  // namespace velun_lib::assets
