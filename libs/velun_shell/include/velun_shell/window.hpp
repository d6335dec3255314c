#pragma once
// A window of the application and the events the window-event hook receives.
// Every member is used on the main thread only.
#include <expected>
#include <string>

namespace velun_shell {

struct Geometry {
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
  // Iconified by the window manager.
  virtual bool is_minimized() const { return false; }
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
