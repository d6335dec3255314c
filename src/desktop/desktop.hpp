#pragma once
// Desktop integration: menus, the menu-bar icon, the close request of the
// main window and the run events (reopen, opened links, exit requests).
//
// Interim form: the states are registered, a close request of the main
// window ends the application with code 0, a reopen shows the main window
// and exit requests go through; menus, the menu-bar icon and the quit
// question come with the desktop work.
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "velun_shell/app.hpp"

namespace velun_lib::desktop {

// The menu-bar icon's items and flags, the quit question and the summary.
class Desktop {
 public:
  Desktop() = default;
  bool tray_enabled() const;

 private:
  mutable std::mutex mutex_;
  bool tray_enabled_ = false;
};

// Builds the menus and registers FileMenu, then Desktop. The error is the
// shell's menu error.
std::expected<void, std::string> setup(velun_shell::AppHandle& app);

// Third window-event handler; acts on the main window (labelled main_window)
// only.
void on_window_event(velun_shell::AppHandle& app, velun_shell::Window& window, velun_shell::WindowEvent& event,
                     std::string_view main_window);

// The run-event callback.
void on_run_event(velun_shell::AppHandle& app, velun_shell::RunEvent& event, std::string_view main_window);

// Shows and focuses the main window.
std::expected<void, std::string> show_main(velun_shell::AppHandle& app, std::string_view main_window);

}  // namespace velun_lib::desktop
