// The system's proxy settings, read through GIO's proxy resolver (GNOME
// settings, libproxy or the environment, whichever GIO is set up with).
#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

#include "api_transport/client.hpp"

namespace velun_lib::api_transport::control_client {

namespace {

// libcurl reads these itself for https URLs (lower case first, then upper
// case), and honours no_proxy / NO_PROXY for them and for a proxy set here.
bool environment_names_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// GIO's proxy address in libcurl's spelling, or nothing for a kind libcurl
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

std::optional<std::string> system_proxy(const std::string& url) {
  if (environment_names_proxy()) return std::nullopt;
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

}  // namespace velun_lib::api_transport::control_client
