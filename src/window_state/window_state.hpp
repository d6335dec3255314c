#pragma once
// The main window's saved geometry.
//
// Interim form: the window is shown at its default size, centred, and moves
// and resizes are recorded; saving and restoring "window-state.json" and the
// sidebar state come with the desktop work.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "velun_shell/app.hpp"

namespace velun_lib::window_state {

inline constexpr int default_width = 1100;
inline constexpr int default_height = 720;
inline constexpr int min_width = 800;
inline constexpr int min_height = 560;

class WindowState {
 public:
  WindowState() = default;
  void record(const velun_shell::Geometry& geometry);
  std::optional<velun_shell::Geometry> recorded() const;
  std::uint64_t save_generation() const { return save_generation_.load(); }

 private:
  mutable std::mutex mutex_;
  std::optional<velun_shell::Geometry> geometry_;
  std::atomic<std::uint64_t> save_generation_{0};
};

// Places the main window (labelled main_window) and shows it; failures only
// warn.
void restore(velun_shell::AppHandle& app, std::string_view main_window);

// First window-event handler; acts on the main window only.
void track(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::WindowEvent& event,
           std::string_view main_window);

}  // namespace velun_lib::window_state
