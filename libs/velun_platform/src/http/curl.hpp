#pragma once
// What the HTTP seam's parts share: libcurl's handles as owned values, the
// library's one-time set-up, the parsed URL's handle, and the checks and
// choices made before a request is handed to libcurl.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "velun_platform/http.hpp"

namespace velun_platform::http {

struct Url::Parsed {
  CURLU* handle = nullptr;
  ~Parsed() { curl_url_cleanup(handle); }
};

struct UrlAccess {
  static CURLU* handle(const Url& url) { return url.parsed_->handle; }
};

namespace detail {

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiFree>;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// Appends a line; false when out of memory (the list is kept).
bool append(Slist& list, const std::string& line);

// curl_global_init, once per process; false when it failed.
bool global_init();

// Header field names are compared without ASCII case.
bool same_name(std::string_view a, std::string_view b);

Error error_of(CURLcode code);
Error error(Error::Kind kind, std::string text);

// Why the request must not be sent, checked before any connection.
std::optional<Error> refusal(const Request& request, const TestNetwork& test);

// The proxy to set for url: a value to hand libcurl ("" for none), or no
// value to let libcurl read the environment's.
std::optional<std::string> proxy_for(const Url& url, const TestNetwork& test);

// The desktop's proxy for url, in libcurl's spelling; none for a direct
// connection or a kind of proxy libcurl does not speak.
std::optional<std::string> desktop_proxy(const std::string& url);

}  // namespace detail
}  // namespace velun_platform::http
