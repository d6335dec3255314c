#include "uuid/uuid.hpp"

#include <sodium.h>

namespace velun_lib::uuid {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  Uuid out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0 || digit >= 32) return std::nullopt;
    out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Uuid> parse(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  if (text.size() == 45 && text.substr(0, urn.size()) == urn) text.remove_prefix(urn.size());
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 32) return parse_digits(text, false);
  return std::nullopt;
}

std::string to_string(const Uuid& value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[value[i] >> 4]);
    out.push_back(digits[value[i] & 0x0f]);
  }
  return out;
}

Uuid random_v4() {
  Uuid value{};
  randombytes_buf(value.data(), value.size());
  value[6] = static_cast<std::uint8_t>((value[6] & 0x0f) | 0x40);
  value[8] = static_cast<std::uint8_t>((value[8] & 0x3f) | 0x80);
  return value;
}

}  // namespace velun_lib::uuid
