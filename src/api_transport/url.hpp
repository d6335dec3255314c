#pragma once
// A parsed absolute URL. The same parsed value that is checked is the one the
// HTTP client connects to, so the check and the request can never read the
// text differently.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;

namespace velun_lib::api_transport {

class Url {
 public:
  // "invalid_request" when text is not an absolute URL.
  static std::expected<Url, std::string> parse(std::string_view text);

  std::string scheme() const;                // lower case
  std::string host() const;                  // lower case
  std::optional<std::string> port() const;   // only when written in the URL
  std::optional<std::string> user() const;   // only when not empty
  std::optional<std::string> password() const;
  std::string path() const;                  // without the query
  std::string text() const;                  // the whole URL as it will be sent

  // The parsed handle for the HTTP client (CURLU*).
  Curl_URL* handle() const { return url_.get(); }

 private:
  struct Free {
    void operator()(Curl_URL* url) const;
  };
  explicit Url(std::unique_ptr<Curl_URL, Free> url) : url_(std::move(url)) {}
  std::unique_ptr<Curl_URL, Free> url_;
};

}  // namespace velun_lib::api_transport
