#pragma once
// URL-safe Base64 without padding (RFC 4648 section 5). Internal.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velun_crypto::detail {

std::string encode_base64url(std::span<const std::uint8_t> bytes);

bool is_base64url_char(char c) noexcept;

// Decodes a text that carries exactly out.size() bytes: only alphabet
// characters, no padding, unused low bits zero. On any other text `out` is
// wiped and false returned.
bool decode_base64url(std::string_view text, std::span<std::uint8_t> out);

}  // namespace velun_crypto::detail
