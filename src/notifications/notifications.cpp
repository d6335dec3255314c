#include "notifications/notifications.hpp"

#include <cstdio>

#include "events/events.hpp"

namespace velun_lib::notifications {

void window_event(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::WindowEvent& event,
                  std::string_view main_window) {
  if (window.label() != main_window) return;
  const char* payload = nullptr;
  if (event.kind == velun_shell::WindowEvent::Kind::CloseRequested) payload = "\"close\"";
  if (event.kind == velun_shell::WindowEvent::Kind::Focused && event.focused) payload = "\"focus\"";
  if (!payload) return;
  if (!app.emit(events::assistant_notification_window, payload)) {
    std::fputs("[WARN] Nie udało się przekazać stanu okna dla powiadomień.\n", stderr);
  }
}

namespace freedesktop {
// The desktop's notification service needs no start-up step: a
// notification connects when it is first sent.
void setup(velun_shell::AppHandle&) {}
}  // namespace freedesktop

}  // namespace velun_lib::notifications
