#pragma once
// System notifications of the assistant's conversations.
//
// Interim form: the window bookkeeping for the page and the start-up hook;
// delivery comes with the desktop work.
#include <string_view>

#include "velun_shell/app.hpp"

namespace velun_lib::notifications {

// Second window-event handler; acts on the main window only: tells the page
// ("assistant://notification-window") that the window gained the focus
// ("focus") or was asked to close ("close").
void window_event(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::WindowEvent& event,
                  std::string_view main_window);

namespace freedesktop {
// Prepares delivery through the desktop's notification service. Reports
// nothing: notifications are optional for start-up.
void setup(velun_shell::AppHandle& app);
}  // namespace freedesktop

}  // namespace velun_lib::notifications
