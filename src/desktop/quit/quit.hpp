#pragma once
// The quit question: what the exit-request decision and the page's answer
// share. Held by the desktop state under its own lock.
#include <chrono>
#include <cstdint>
#include <optional>

namespace velun_lib::desktop::quit {

struct QuitState {
  // The question shown to the page and not answered yet.
  std::optional<std::uint64_t> pending;
  // Set to now + 5 s when a question is asked; caps the final wait only.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The last question id issued; the next question is counter + 1.
  std::uint64_t counter = 0;
  // The exit has been decided (idle, or the user accepted).
  bool exiting = false;
};

}  // namespace velun_lib::desktop::quit
