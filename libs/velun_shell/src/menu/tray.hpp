#pragma once
// The status icon: a StatusNotifier item (libayatana-appindicator) with a
// GTK menu, shown only when a status notifier host is registered with the
// watcher on the session bus (there is no fallback to the older tray).
#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

#include "velun_shell/menu.hpp"

namespace velun_shell::detail {

// The error names what is missing. menu: the status icon's menu (taken over).
std::expected<std::shared_ptr<Tray>, std::string> new_tray(const TrayConfig& config, GtkWidget* menu);

}  // namespace velun_shell::detail
