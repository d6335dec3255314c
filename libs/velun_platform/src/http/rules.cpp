// The rules every request meets before libcurl sees it, and the small
// values of the seam's header.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "curl.hpp"

namespace velun_platform::http {
namespace {

bool token(std::string_view text) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

// CR and LF would let a value add header lines of its own; NUL would cut it.
bool safe_value(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::optional<std::uint16_t> port_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint64_t> body_length(const Request& request) {
  if (const auto* bytes = std::get_if<std::string>(&request.body)) return bytes->size();
  if (const auto* source = std::get_if<BodySource>(&request.body)) return source->length;
  return std::nullopt;
}

}  // namespace

std::optional<ConnectTo> ConnectTo::parse(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 4 || parts[0].empty() || parts[2] != "127.0.0.1") return std::nullopt;
  const auto port = port_number(parts[1]);
  const auto local = port_number(parts[3]);
  if (!port || !local) return std::nullopt;
  return ConnectTo{std::string(parts[0]), *port, *local};
}

std::chrono::milliseconds TestNetwork::scaled(std::chrono::milliseconds limit) const {
  const std::int64_t divisor = std::max<std::uint32_t>(limits_divisor, 1);
  const std::int64_t count = limit.count();
  if (count <= 0) return std::chrono::milliseconds(1);
  return std::chrono::milliseconds(std::max<std::int64_t>(1, (count + divisor - 1) / divisor));
}

std::optional<std::string> Head::field(std::string_view name) const {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (detail::same_name(it->name, name)) return it->value;
  }
  return std::nullopt;
}

namespace detail {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

Error error(Error::Kind kind, std::string text) { return Error{kind, 0, std::move(text)}; }

Error error_of(CURLcode code) {
  using Kind = Error::Kind;
  Kind kind = Kind::other;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      kind = Kind::refused_scheme;
      break;
    case CURLE_URL_MALFORMAT:
      kind = Kind::invalid_request;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      kind = Kind::connect_failed;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      kind = Kind::proxy;
      break;
    case CURLE_OPERATION_TIMEDOUT:  // only the connect limit is left to libcurl
      kind = Kind::connect_timed_out;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      kind = Kind::tls;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
      kind = Kind::send_failed;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      kind = Kind::receive_failed;
      break;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      kind = Kind::body_source;
      break;
    case CURLE_WRITE_ERROR:
      kind = Kind::stopped;
      break;
    default:
      break;
  }
  return Error{kind, static_cast<int>(code), curl_easy_strerror(code)};
}

std::optional<Error> refusal(const Request& request, const TestNetwork& test) {
  const std::string scheme = request.url.scheme();
  if (scheme != "https" && !(scheme == "http" && test.allow_http))
    return error(Error::Kind::refused_scheme, "only https URLs are fetched, not " + scheme + ":");
  if (!token(request.method)) return error(Error::Kind::invalid_request, "the method is not a token");
  const auto length = body_length(request);
  for (const auto& [name, value] : request.headers) {
    if (!token(name)) return error(Error::Kind::invalid_request, "a header name is not a token");
    if (!safe_value(value)) return error(Error::Kind::invalid_request, "a header value holds CR, LF or NUL");
    if (detail::same_name(name, "content-length") && (!length || value != std::to_string(*length)))
      return error(Error::Kind::invalid_request, "Content-Length differs from the body's length");
  }
  if (request.user_agent && !safe_value(*request.user_agent))
    return error(Error::Kind::invalid_request, "the user agent holds CR, LF or NUL");
  if (const auto* source = std::get_if<BodySource>(&request.body); source && !source->read)
    return error(Error::Kind::invalid_request, "a body source without a reader");
  return std::nullopt;
}

namespace {

// The variables libcurl itself reads for a URL of this scheme (for http it
// ignores upper-case HTTP_PROXY, which a web server's CGI could set).
bool environment_names_proxy(std::string_view scheme) {
  const auto named = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (scheme == "http") return named("http_proxy") || named("all_proxy") || named("ALL_PROXY");
  return named("https_proxy") || named("HTTPS_PROXY") || named("all_proxy") || named("ALL_PROXY");
}

}  // namespace

std::optional<std::string> proxy_for(const Url& url, const TestNetwork& test) {
  if (test.proxy) return *test.proxy;
  // libcurl reads the environment's proxy itself, honouring no_proxy.
  if (environment_names_proxy(url.scheme())) return std::nullopt;
  return desktop_proxy(url.text());
}

}  // namespace detail
}  // namespace velun_platform::http
