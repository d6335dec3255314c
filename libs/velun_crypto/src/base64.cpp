#include "base64.hpp"

#include <sodium.h>

namespace velun_crypto::detail {

namespace {
constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.size() - 1);  // the encoder's terminating NUL
  return text;
}

bool is_base64url_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool decode_base64url(std::string_view text, std::span<std::uint8_t> out) {
  for (char c : text) {
    if (!is_base64url_char(c)) return false;
  }
  std::size_t written = 0;
  // No ignore set and no end pointer: libsodium then refuses any character it
  // cannot consume, and non-zero bits left over after the last byte.
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                   &written, nullptr, variant);
  if (rc != 0 || written != out.size()) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace velun_crypto::detail
