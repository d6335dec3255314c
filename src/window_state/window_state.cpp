#include "window_state/window_state.hpp"

#include <cstdio>
#include <string>

namespace velun_lib::window_state {

void WindowState::record(const velun_shell::Geometry& geometry) {
  std::lock_guard<std::mutex> lock(mutex_);
  geometry_ = geometry;
}

std::optional<velun_shell::Geometry> WindowState::recorded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return geometry_;
}

void restore(velun_shell::AppHandle& app, std::string_view main_window) {
  auto window = app.window(std::string(main_window));
  if (!window) {
    std::fputs("[WARN] Nie udało się pokazać okna Velun: window not found\n", stderr);
    return;
  }
  window->set_min_size(min_width, min_height);
  window->set_size(default_width, default_height);
  window->center();
  if (auto shown = window->show(); !shown) {
    std::fprintf(stderr, "[WARN] Nie udało się pokazać okna Velun: %s\n", shown.error().c_str());
  }
}

void track(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::WindowEvent& event,
           std::string_view main_window) {
  if (window.label() != main_window) return;
  using Kind = velun_shell::WindowEvent::Kind;
  if (event.kind != Kind::Moved && event.kind != Kind::Resized) return;
  if (auto state = app.states().state<WindowState>()) state->record(event.geometry);
}

}  // namespace velun_lib::window_state
