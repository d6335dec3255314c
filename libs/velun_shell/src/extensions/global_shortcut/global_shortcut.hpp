#pragma once
// The global-shortcut facility over keybinder: a key grab on the X11 root
// window, so a press reaches the application whatever program has the
// focus. Without an X11 display nothing can be grabbed. Main thread only.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velun_shell::detail {

class GlobalShortcuts {
 public:
  GlobalShortcuts() = default;
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // accelerator: GTK form ("<Control><Alt>k"). The error is why the key
  // cannot be grabbed.
  std::expected<void, std::string> bind(const std::string& accelerator, std::function<void()> pressed);
  std::expected<void, std::string> unbind(const std::string& accelerator);

 private:
  bool started_ = false;
  // The handlers of the bound accelerators; keybinder holds a pointer to
  // each until it is unbound.
  std::map<std::string, std::unique_ptr<std::function<void()>>> bound_;
};

}  // namespace velun_shell::detail
