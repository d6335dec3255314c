#pragma once
// What every document reader's result must satisfy, checked by its fuzz
// target.
#include <cstdlib>
#include <optional>
#include <string>

#include "content_extraction/content_extraction.hpp"

namespace velun_fuzz {

// A reader may pass its cap by at most one paragraph's worth of spaces or
// one XML text node, never without bound.
inline constexpr std::size_t READER_TEXT_BOUND = 2 * 1024 * 1024;

inline void check_reader_text(const std::optional<std::u16string>& text) {
  if (!text) return;
  if (text->size() > READER_TEXT_BOUND) std::abort();
  // What the mode would send: its UTF-8 must be valid, so it reads back as is.
  std::size_t budget = velun_lib::content_extraction::TEXT_LIMIT;
  const auto prefix = velun_lib::content_extraction::limitedText(*text, budget);
  const std::string utf8 = velun_lib::content_extraction::utf8_from_utf16(prefix);
  if (velun_lib::content_extraction::utf8_from_utf16(velun_lib::content_extraction::utf16_from_utf8(utf8)) != utf8) {
    std::abort();
  }
}

}  // namespace velun_fuzz
