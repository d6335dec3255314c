#pragma once
// A small page for tests that build an application context: one asset and a
// window icon of the expected size, so that no unit test links the page build.
#include <array>
#include <cstddef>
#include <string_view>

#include "lib/assets.hpp"

namespace velun_test {

// "<!doctype html><title>Velun test page</title>", brotli-compressed.
inline constexpr std::string_view test_page_text = "<!doctype html><title>Velun test page</title>";
inline constexpr unsigned char test_page_index[] = {
    0x1b, 0x2c, 0x00, 0x30, 0x8c, 0x94, 0xaa, 0xdb, 0x63, 0x84, 0x4a, 0xef, 0x17, 0xab,
    0x32, 0x36, 0xc9, 0xe3, 0x56, 0x07, 0x13, 0x39, 0x60, 0x6f, 0x0b, 0x2c, 0xa1, 0x0b,
    0xbe, 0x48, 0x98, 0x8a, 0xc2, 0xe3, 0xe9, 0x66, 0xdf, 0x27, 0x30, 0x04,
};

inline const velun_lib::assets::Asset test_page_assets[] = {
    {"/index.html", "text/html; charset=utf-8", test_page_index, sizeof(test_page_index), test_page_text.size()},
};

// A transparent icon.
inline const std::array<unsigned char, velun_lib::assets::window_icon_size * velun_lib::assets::window_icon_size * 4>
    test_window_icon{};

inline velun_lib::assets::Page test_page() { return {test_page_assets, test_window_icon}; }

}  // namespace velun_test
