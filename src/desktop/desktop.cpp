#include "desktop/desktop.hpp"

#include <memory>

#include "desktop/file_menu/file_menu.hpp"

namespace velun_lib::desktop {

bool Desktop::tray_enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tray_enabled_;
}

std::expected<void, std::string> setup(velun_shell::AppHandle& app) {
  app.states().manage(std::make_shared<file_menu::FileMenu>());
  app.states().manage(std::make_shared<Desktop>());
  return {};
}

void on_window_event(velun_shell::AppHandle& app, velun_shell::Window& window, velun_shell::WindowEvent& event,
                     std::string_view main_window) {
  if (window.label() != main_window || event.kind != velun_shell::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  auto desktop = app.states().state<Desktop>();
  if (desktop && desktop->tray_enabled()) {
    window.hide();
  } else {
    app.exit(0);
  }
}

std::expected<void, std::string> show_main(velun_shell::AppHandle& app, std::string_view main_window) {
  auto window = app.window(std::string(main_window));
  if (!window) return std::unexpected(std::string("window not found"));
  auto shown = window->show();
  if (!shown) return shown;
  window->focus();
  return {};
}

void on_run_event(velun_shell::AppHandle& app, velun_shell::RunEvent& event, std::string_view main_window) {
  if (event.kind == velun_shell::RunEvent::Kind::Reopen) (void)show_main(app, main_window);
}

}  // namespace velun_lib::desktop
