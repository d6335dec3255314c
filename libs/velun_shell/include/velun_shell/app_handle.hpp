#pragma once
// The application handle that command bodies receive: managed states, the
// run time, events and channels to the page, and the application folders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velun_shell/invoke.hpp"
#include "velun_shell/menu.hpp"
#include "velun_shell/runtime.hpp"
#include "velun_shell/states.hpp"
#include "velun_shell/window.hpp"

namespace velun_shell {

// A question before an action that cannot be undone: a modal dialog with a
// title, the message, the cancel button first (answered by Return and
// Escape) and a confirm button styled as destructive.
struct DestructiveQuestion {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};

// A request of the system to end the application (SIGTERM, SIGINT, the end
// of the desktop session). The handler answers with the code to end with at
// once, or none to hold the request until reply_termination answers it.
using TerminationHandler = std::function<std::optional<int>(AppHandle& app)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual States& states() = 0;
  virtual Runtime& runtime() = 0;
  // The page's channel with that callback id, in the caller's web view.
  virtual std::shared_ptr<Channel> channel(const Caller& caller, std::uint64_t id) = 0;
  // Emits an event to every window; payload is JSON text. Safe from any thread.
  virtual bool emit(const std::string& event, const std::string& json_payload) = 0;
  // Emits an event to the window with that label only.
  virtual bool emit_to(const std::string& label, const std::string& event, const std::string& json_payload) = 0;
  // The application's data and cache folders ($XDG_DATA_HOME/<id>,
  // $XDG_CACHE_HOME/<id>); the error is the path resolver's text.
  virtual std::expected<std::filesystem::path, std::string> data_dir() = 0;
  virtual std::expected<std::filesystem::path, std::string> cache_dir() = 0;

  // Hears the events the page sends to the window with that label (its
  // emit_to); callback runs on the main thread with the JSON payload.
  // Returns the listener's id (0: not listening).
  virtual std::uint64_t listen(const std::string& /*event*/, const std::string& /*window_label*/,
                               std::function<void(const std::string& json_payload)> /*callback*/) {
    return 0;
  }
  // Grants the windows with these labels the named permissions from now
  // on; false when a permission is unknown or the identifier is taken.
  virtual bool add_capability(const std::string& /*identifier*/, const std::vector<std::string>& /*windows*/,
                              const std::vector<std::string>& /*permissions*/) {
    return false;
  }

  // The global-shortcut facility. register_shortcut grabs the accelerator
  // (GTK form: "<Control><Alt>k") on the whole desktop and calls pressed on
  // the main thread at every press; the error is why it cannot (no X11
  // display, the key is held by another program). unregister_shortcut
  // releases it and forgets its handler. Main thread only.
  virtual std::expected<void, std::string> register_shortcut(const std::string& /*accelerator*/,
                                                             std::function<void()> /*pressed*/) {
    return std::unexpected(std::string("global shortcuts are not available"));
  }
  virtual std::expected<void, std::string> unregister_shortcut(const std::string& /*accelerator*/) {
    return std::unexpected(std::string("global shortcuts are not available"));
  }

  // The window with that label, or nullptr. Main thread only.
  virtual std::shared_ptr<Window> window(const std::string& /*label*/) { return nullptr; }
  // Asks the application to end with code: the run-event callback sees the
  // exit request first and may prevent it. Main thread only.
  virtual void exit(int /*code*/) {}
  // Ends the application and starts it again. Main thread only.
  virtual void restart() {}
  // Takes over the system's termination requests (once; the error says why
  // not). Before it, such a request ends the application at once. Main
  // thread only.
  virtual std::expected<void, std::string> install_termination(TerminationHandler /*handler*/) {
    return std::unexpected(std::string("no system termination requests"));
  }
  // Answers the held termination request: accept ends the event loop with
  // code (no exit request is made), otherwise the application keeps
  // running. Safe from any thread: the answer is posted to the main thread.
  virtual void reply_termination(bool /*accept*/, int /*code*/) {}

  // Menus. Replaces the menu bar of the window with that label as a whole
  // (the previous bar and its accelerators are dropped). Main thread only.
  // A handle without windows accepts the bar and shows it nowhere.
  virtual std::expected<void, std::string> set_menu_bar(const std::string& /*label*/, const MenuBar& /*bar*/) {
    return {};
  }
  // The one handler of every menu event of the application.
  virtual void on_menu_event(MenuEventHandler /*handler*/) {}
  // A status icon; the error is why none can be shown (no status icon host
  // on the session bus). Main thread only.
  virtual std::expected<std::shared_ptr<Tray>, std::string> create_tray(const TrayConfig& /*config*/) {
    return std::unexpected(std::string("no status icon host"));
  }
  // Asks question in a modal dialog over the window with that label and
  // hands the answer (true: confirmed) to done, on the main thread, once.
  // Returns at once; called on the main thread only.
  virtual void ask_destructive(const std::string& /*label*/, const DestructiveQuestion& /*question*/,
                               std::function<void(bool)> done) {
    done(false);
  }
};

}  // namespace velun_shell
