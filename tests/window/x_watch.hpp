#pragma once
// Waits for a state of a test's X display that changes with its top-level
// windows (made, mapped, unmapped, destroyed): the state is looked at again
// after every such X event, never on a timer. The application changes its
// own state before it asks the X server for the change, so the event always
// comes after the state it reports.
#include <chrono>
#include <functional>
#include <string>

namespace window_test {

// True once done() holds, checked at once and after every change of the
// display's top-level windows; false when timeout passes first or the
// display cannot be opened.
bool wait_windows(const std::string& display, const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace window_test
