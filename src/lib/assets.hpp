#pragma once
// The embedded page: each asset is stored brotli-compressed in the executable
// and decompressed when the web view asks for it.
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

// The generated table, sorted by path.
std::span<const Asset> table();

// The default window icon: 512 x 512 pixels, 4 bytes (RGBA) each.
inline constexpr int window_icon_size = 512;
std::span<const unsigned char> window_icon_rgba();

}  // namespace velun_lib::assets
