#include "window/navigation.hpp"

#include <glib.h>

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

Navigation judge_new_window(std::string_view target) {
  return is_web_link(target) ? Navigation::ToBrowser : Navigation::Refused;
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto host_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, host_end));
}

}  // namespace velun_shell::detail
