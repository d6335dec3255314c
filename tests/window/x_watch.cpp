#include "x_watch.hpp"

#include <X11/Xlib.h>
#include <poll.h>

#include <cerrno>
#include <memory>

namespace window_test {

bool wait_windows(const std::string& display, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(display.c_str()), XCloseDisplay);
  if (!x) return done();
  // Without a window manager the application's windows are the root's
  // children: their notifications reach whoever selects them on the root.
  XSelectInput(x.get(), DefaultRootWindow(x.get()), SubstructureNotifyMask);
  XSync(x.get(), False);  // selected before the first look: no change falls in between
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (XPending(x.get()) == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{ConnectionNumber(x.get()), POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno != EINTR) return false;
      if (polled == 0) return done();
    }
    while (XPending(x.get()) > 0) {
      XEvent event;
      XNextEvent(x.get(), &event);
    }
  }
  return true;
}

}  // namespace window_test
