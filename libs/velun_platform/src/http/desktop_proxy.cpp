// The desktop's proxy settings, read through GIO's proxy resolver (GNOME
// settings, libproxy or the environment, whichever GIO is set up with).
#include <gio/gio.h>

#include "curl.hpp"

namespace velun_platform::http::detail {
namespace {

// GIO's proxy address in libcurl's spelling, or none for a kind libcurl
// does not speak.
std::optional<std::string> curl_proxy(std::string_view proxy) {
  constexpr std::string_view socks = "socks://";
  if (proxy.starts_with(socks)) return "socks5://" + std::string(proxy.substr(socks.size()));
  for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"}) {
    if (proxy.starts_with(scheme)) return std::string(proxy);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> desktop_proxy(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return std::nullopt;
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (proxies == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  if (proxies[0] != nullptr && std::string_view(proxies[0]) != "direct://") chosen = curl_proxy(proxies[0]);
  g_strfreev(proxies);
  return chosen;
}

}  // namespace velun_platform::http::detail
