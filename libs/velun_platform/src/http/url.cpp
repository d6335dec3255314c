#include <algorithm>

#include "curl.hpp"

namespace velun_platform::http {
namespace {

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return text;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::expected<Url, Error> Url::parse(std::string_view text) {
  // An embedded NUL would cut the text short for the parser.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(detail::error(Error::Kind::invalid_request, "a URL with a NUL byte"));
  auto parsed = std::make_shared<Parsed>();
  parsed->handle = curl_url();
  if (parsed->handle == nullptr) return std::unexpected(detail::error(Error::Kind::other, "out of memory"));
  const std::string owned(text);
  if (const CURLUcode code = curl_url_set(parsed->handle, CURLUPART_URL, owned.c_str(), 0); code != CURLUE_OK)
    return std::unexpected(detail::error(Error::Kind::invalid_request, curl_url_strerror(code)));
  return Url(std::move(parsed));
}

std::string Url::scheme() const { return lower(part(parsed_->handle, CURLUPART_SCHEME).value_or("")); }

std::string Url::host() const { return lower(part(parsed_->handle, CURLUPART_HOST).value_or("")); }

std::optional<std::string> Url::port() const { return part(parsed_->handle, CURLUPART_PORT); }

std::optional<std::string> Url::user() const { return non_empty(part(parsed_->handle, CURLUPART_USER)); }

std::optional<std::string> Url::password() const { return non_empty(part(parsed_->handle, CURLUPART_PASSWORD)); }

std::string Url::path() const { return part(parsed_->handle, CURLUPART_PATH).value_or("/"); }

std::string Url::text() const { return part(parsed_->handle, CURLUPART_URL).value_or(""); }

}  // namespace velun_platform::http
