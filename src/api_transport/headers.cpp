#include "api_transport/headers.hpp"

#include <algorithm>

namespace velun_lib::api_transport::headers {

namespace {

bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool visible_or_tab(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return out;
}

void add_field(HeaderMap& head, std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, [](char c) { return token_char(static_cast<unsigned char>(c)); }))
    return;
  value = trim(value);
  if (!std::ranges::all_of(value, [](char c) { return visible_or_tab(static_cast<unsigned char>(c)); })) return;
  head[lower(name)] = std::string(value);
}

}  // namespace velun_lib::api_transport::headers
