#include "api_transport/url.hpp"

#include <curl/curl.h>

#include <algorithm>

namespace velun_lib::api_transport {

namespace {

std::optional<std::string> part(Curl_URL* url, CURLUPart which) {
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

void Url::Free::operator()(Curl_URL* url) const { curl_url_cleanup(url); }

std::expected<Url, std::string> Url::parse(std::string_view text) {
  // An embedded NUL would cut the text short for the parser.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("invalid_request");
  std::unique_ptr<Curl_URL, Free> url(curl_url());
  if (!url) return std::unexpected("invalid_request");
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
    return std::unexpected("invalid_request");
  }
  return Url(std::move(url));
}

std::string Url::scheme() const { return lower(part(handle(), CURLUPART_SCHEME).value_or("")); }

std::string Url::host() const { return lower(part(handle(), CURLUPART_HOST).value_or("")); }

std::optional<std::string> Url::port() const { return part(handle(), CURLUPART_PORT); }

std::optional<std::string> Url::user() const { return non_empty(part(handle(), CURLUPART_USER)); }

std::optional<std::string> Url::password() const { return non_empty(part(handle(), CURLUPART_PASSWORD)); }

std::string Url::path() const { return part(handle(), CURLUPART_PATH).value_or("/"); }

std::string Url::text() const { return part(handle(), CURLUPART_URL).value_or(""); }

}  // namespace velun_lib::api_transport
