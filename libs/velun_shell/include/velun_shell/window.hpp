#pragma once
// A window of the application and the events the window-event hook receives.
// Every member is used on the main thread only.
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace velun_shell {

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A monitor's rectangle in logical points (the toolkit's own coordinates,
// already divided by the monitor's scale).
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Maps the window; the error is the shell's text when it cannot (the
  // window is gone).
  virtual std::expected<void, std::string> show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void set_size(int width, int height) = 0;
  virtual void set_min_size(int width, int height) = 0;
  virtual void move(int x, int y) = 0;
  // Places the window in the middle of its monitor when it is next shown.
  virtual void center() = 0;
  virtual Geometry geometry() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;

  // Monitors, in the order the display lists them; the error is why there
  // is no list (no display).
  virtual std::expected<std::vector<Area>, std::string> monitors() const {
    return std::unexpected(std::string("no monitors"));
  }
  // The monitor that shows the window most, and the display's primary one;
  // none when there is no such monitor.
  virtual std::expected<std::optional<Area>, std::string> current_monitor() const {
    return std::unexpected(std::string("no monitors"));
  }
  virtual std::expected<std::optional<Area>, std::string> primary_monitor() const {
    return std::unexpected(std::string("no monitors"));
  }
  // From the window-state events; false when the window is gone.
  virtual bool is_fullscreen() const { return false; }
  virtual bool is_minimized() const { return false; }
  // The content size and the outer top-left corner, in logical points
  // (rounded to whole points). A window on Wayland cannot place itself: the
  // position is then kept by the compositor.
  virtual std::expected<void, std::string> set_inner_size(double width, double height) {
    set_size(static_cast<int>(width + 0.5), static_cast<int>(height + 0.5));
    return {};
  }
  virtual std::expected<void, std::string> set_outer_position(double x, double y) {
    move(static_cast<int>(x < 0 ? x - 0.5 : x + 0.5), static_cast<int>(y < 0 ? y - 0.5 : y + 0.5));
    return {};
  }
};

struct WindowEvent {
  enum class Kind { Moved, Resized, CloseRequested, Focused, Destroyed };
  Kind kind = Kind::Moved;
  Geometry geometry;     // Moved, Resized
  bool focused = false;  // Focused: gained (true) or lost (false)

  // CloseRequested: keep the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

}  // namespace velun_shell
