/*
 * Converts between UTF-8 and UTF-16 and cuts UTF-16 text to a number of characters without
 * splitting a surrogate pair. Both directions go one code point at a time and replace malformed
 * input with U+FFFD, so neither fails. The UTF-8 side first validates a whole character and then
 * hands its value to append_utf16; the way back joins surrogate pairs before append_utf8 encodes
 * them.
 */
#include "content_extraction/content_extraction.hpp"
#include "content_extraction/reader_text.hpp"

namespace velun_lib::content_extraction {
namespace {

bool high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Expects a value up to 0x10FFFF that is no surrogate, and does not check it. U+20AC, for
// instance, takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

// The length of the valid UTF-8 character at the start of bytes, with its
// value; 0 when the first byte begins none.
std::size_t utf8_character(std::string_view bytes, char32_t& value) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    value = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t minimum = 0;
  // C0 and C1 could only start overlong forms, and leads above F4 only values beyond 0x10FFFF, so
  // both fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// With the letter a, one surrogate pair and the letter b, a budget of 2 yields three units and
// leaves a budget of 0. The result is a view into text, so it must not outlive it.
std::u16string_view limitedText(std::u16string_view text, std::size_t& budget) {
  std::size_t units = 0;
  std::size_t taken = 0;
  while (units < text.size() && taken < budget) {
    const bool pair = high_surrogate(text[units]) && units + 1 < text.size() && low_surrogate(text[units + 1]);
    units += pair ? 2 : 1;
    ++taken;
  }
  budget -= taken;
  return text.substr(0, units);
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  // No UTF-8 character yields more units than it has bytes, so this is enough room.
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t value = 0;
    std::size_t length = utf8_character(text, value);
    if (length == 0) {
      value = 0xFFFD;
      // Only one byte is skipped, so a valid character right after a broken lead is still read.
      length = 1;
    }
    append_utf16(out, value);
    text.remove_prefix(length);
  }
  return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t value = text[i];
    if (high_surrogate(text[i]) && i + 1 < text.size() && low_surrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
      value = 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (high_surrogate(text[i]) || low_surrogate(text[i])) {
      value = 0xFFFD;
    }
    append_utf8(out, value);
  }
  return out;
}

// Splits values from 0x10000 up into a high and a low surrogate of ten bits each. A smaller value
// is stored as it is, so a surrogate value passed in would end up alone in the text.
void append_utf16(std::u16string& out, char32_t value) {
  if (value >= 0x10000) {
    value -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (value >> 10));
    out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  } else {
    out += static_cast<char16_t>(value);
  }
}

void trim_line_ends(std::u16string& text) {
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
}

}  // namespace velun_lib::content_extraction
