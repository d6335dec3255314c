#include "window/navigation.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "bridge/protocol.hpp"

namespace velun_shell::detail {
namespace {

bool is_web_link(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (url.size() > scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

Navigation judge_navigation(const NavigationRequest& request, std::string_view home_origin) {
  if (on_origin(request.target, home_origin)) {
    const bool fragment_only = !request.reload && !request.form && request.target.find('#') != std::string_view::npos &&
                               without_fragment(request.target) == without_fragment(request.current);
    return fragment_only ? Navigation::SameDocument : Navigation::NewPage;
  }
  // A form is never sent on to the browser: it would arrive without its data.
  if (!request.form && is_web_link(request.target)) return Navigation::ToBrowser;
  return Navigation::Refused;
}

Navigation judge_new_window(std::string_view target, std::span<const std::string> product_hosts) {
  const std::string text(target);
  if (text.find('\0') != std::string::npos) return Navigation::Refused;
  const std::unique_ptr<GUri, UriFree> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return Navigation::Refused;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const int port = g_uri_get_port(uri.get());
  const bool product = scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0 &&
                       g_uri_get_userinfo(uri.get()) == nullptr && host != nullptr && (port == -1 || port == 443) &&
                       std::any_of(product_hosts.begin(), product_hosts.end(), [&](const std::string& allowed) {
                         return !allowed.empty() && g_ascii_strcasecmp(host, allowed.c_str()) == 0;
                       });
  return product ? Navigation::ToBrowser : Navigation::Refused;
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto host_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, host_end));
}

}  // namespace velun_shell::detail
