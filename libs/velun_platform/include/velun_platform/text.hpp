#pragma once
// UTF-8 as the system checks it (names of files, paths shown to the page).
//
// What callers may rely on: valid means well-formed UTF-8 of Unicode scalar
// values (no overlong forms, surrogates or values past U+10FFFF) without a
// NUL byte; a lossy text replaces every byte that does not begin a valid
// character with U+FFFD and keeps everything else.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velun_platform::text {

bool valid_utf8(std::string_view bytes);

std::string lossy_utf8(std::string_view bytes);

// The character text starts with and its length in bytes; no value (and a
// length of 1) when the first byte does not begin a valid character, a NUL
// byte included. Empty text gives no value and length 0.
struct Character {
  std::optional<char32_t> value;
  std::size_t length = 0;
};
Character first_character(std::string_view text);

// The comparison key of a name: the lossy UTF-8 text in its precomposed
// canonical form (NFC), then case-folded without a locale. Names whose keys
// are equal differ at most in letter case and in composed versus decomposed
// accents.
std::string fold_key(std::string_view text);

// The text in lower case by the full Unicode rules, without a locale and
// without changing its composition; bytes that do not begin a valid
// character become U+FFFD first.
std::string lower_case(std::string_view text);

}  // namespace velun_platform::text
