#pragma once
// The edge between the toolkit (signal handlers, callbacks, posted work, run
// time tasks) and our code: an exception that reaches it is written as one
// line on standard error instead of ending the process. Whoever owes an
// answer still gives it: a Reply dropped on the way rejects its call.
#include <exception>
#include <string_view>
#include <utility>

namespace velun_shell::detail {

void report_escaped(std::string_view where, std::string_view what) noexcept;

// Runs fn; true when it returned normally.
template <class Fn>
bool guarded(std::string_view where, Fn&& fn) noexcept {
  try {
    std::forward<Fn>(fn)();
    return true;
  } catch (const std::exception& e) {
    report_escaped(where, e.what());
  } catch (...) {
    report_escaped(where, "an exception that is not a std::exception");
  }
  return false;
}

}  // namespace velun_shell::detail
