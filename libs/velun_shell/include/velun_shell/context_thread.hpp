#pragma once
// Runs one piece of work on a dedicated thread with a stack of a given size
// and waits for it: the application context is built this way, so that its
// construction never depends on the main thread's stack.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace velun_shell {

struct ThreadFailure {
  enum class Kind { NotStarted, WorkFailed };
  Kind kind = Kind::NotStarted;
  int error = 0;     // NotStarted: the system's error number
  std::string what;  // WorkFailed: what the work reported when it failed
};

// Starts a thread named name (at most 15 bytes are kept) with stack_bytes of
// stack, runs work on it and joins it at once.
std::expected<void, ThreadFailure> run_on_own_thread(const char* name, std::size_t stack_bytes,
                                                     const std::function<void()>& work);

}  // namespace velun_shell
