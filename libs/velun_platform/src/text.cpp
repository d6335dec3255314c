#include "velun_platform/text.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace velun_platform::text {

bool valid_utf8(std::string_view bytes) {
  return g_utf8_validate_len(bytes.data(), static_cast<gsize>(bytes.size()), nullptr);
}

std::string lossy_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  const std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
  return valid.get();
}

Character first_character(std::string_view text) {
  if (text.empty()) return {};
  const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {std::nullopt, 1};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(text[0])])};
}

namespace {

// Plain ASCII (no NUL) in lower case; nothing for any other text.
std::optional<std::string> ascii_lowered(std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

std::string fold_key(std::string_view text) {
  // ASCII is its own canonical form and folds to lower case: the common
  // case, without the two conversions.
  if (auto lowered = ascii_lowered(text)) return std::move(*lowered);
  const std::string valid = lossy_utf8(text);
  const std::unique_ptr<gchar, decltype(&g_free)> composed(
      g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_NFC), &g_free);
  // Valid UTF-8 always normalises; keep the text as it is should it not.
  const std::string_view source = composed ? std::string_view(composed.get()) : std::string_view(valid);
  const std::unique_ptr<gchar, decltype(&g_free)> folded(
      g_utf8_casefold(source.data(), static_cast<gssize>(source.size())), &g_free);
  return folded.get();
}

std::string lower_case(std::string_view text) {
  // ASCII needs no tables.
  if (auto lowered = ascii_lowered(text)) return std::move(*lowered);
  const std::string valid = lossy_utf8(text);
  const std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())), &g_free);
  return lowered ? std::string(lowered.get()) : valid;
}

}  // namespace velun_platform::text
