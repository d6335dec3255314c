#pragma once
// Where a window's web view may go. The window shows its own page and
// nothing else: its page's origin loads, a web link is handed to the
// desktop's browser, and every other address (files, data, other schemes,
// forms sent elsewhere) is refused. A move within the shown document (to a
// fragment) is not a new page.
#include <span>
#include <string>
#include <string_view>

namespace velun_shell::detail {

enum class Navigation {
  NewPage,       // a new document of the window's own origin: load it
  SameDocument,  // only the fragment changes: the page stays as it is
  ToBrowser,     // an http(s) address: the desktop's browser opens it
  Refused,
};

struct NavigationRequest {
  std::string_view current;  // the view's address now ("" before the first page)
  std::string_view target;
  bool reload = false;  // a reload, or a form sent again
  bool form = false;    // a form submission
};

// home_origin: the origin of the window's page ("velun-app://localhost").
Navigation judge_navigation(const NavigationRequest& request, std::string_view home_origin);

// A request for a new window (a link with a target, window.open): only an
// https address on one of the product's hosts (port 443, no user name or
// password, which could make the address read as another host) gets
// anywhere, in the desktop's browser; everything else is refused.
Navigation judge_new_window(std::string_view target, std::span<const std::string> product_hosts);

// The origin of an absolute address ("scheme://host[:port]"), or "" when it has none.
std::string origin_of(std::string_view url);

}  // namespace velun_shell::detail
