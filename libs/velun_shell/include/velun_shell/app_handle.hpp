#pragma once
// The application handle that command bodies receive: managed states, the
// run time, events and channels to the page, and the application folders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "velun_shell/invoke.hpp"
#include "velun_shell/runtime.hpp"
#include "velun_shell/states.hpp"
#include "velun_shell/window.hpp"

namespace velun_shell {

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

  // The window with that label, or nullptr. Main thread only.
  virtual std::shared_ptr<Window> window(const std::string& /*label*/) { return nullptr; }
  // Asks the application to end with code: the run-event callback sees the
  // exit request first and may prevent it. Main thread only.
  virtual void exit(int /*code*/) {}
  // Ends the application and starts it again. Main thread only.
  virtual void restart() {}
};

}  // namespace velun_shell
