#pragma once
// GTK widgets for the menu models: the menu bar above a window's web view,
// the status icon's menu, and the key routing that lets the page see every
// key before the menu's accelerators do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velun_shell/menu.hpp"

namespace velun_shell::detail {

// What the widgets act on: chosen normal items go to activated (with their
// id); the standard items act on window and view (either may be null).
struct MenuTarget {
  std::function<void(const std::string& id)> activated;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Replaces the menu bar of window (whose child is a vertical box with the
// web view) with a new one built from bar, and its accelerators with a new
// accelerator group.
void install_menu_bar(GtkWindow* window, const MenuBar& bar, const MenuTarget& target);

// A popup menu of items (for the status icon), shown.
GtkWidget* new_popup_menu(const std::vector<std::shared_ptr<MenuItem>>& items, const MenuTarget& target);

// From now on a key pressed while view has the focus goes to the page
// first; the window's accelerators act only on keys the page leaves
// unhandled. Called once per window.
void route_keys_to_page_first(GtkWindow* window, WebKitWebView* view);

}  // namespace velun_shell::detail
