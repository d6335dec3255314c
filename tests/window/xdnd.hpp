#pragma once
// Drops files onto a window the way a file manager does, through the X
// drag-and-drop protocol (XDND) from a client of its own: the application
// sees an ordinary drag from another application.
#include <string>
#include <vector>

namespace window_test {

struct XdndDrop {
  std::string display;         // ":99"
  unsigned long window = 0;    // the top-level X window that takes the drop
  int root_x = 0;              // where the pointer lets go, in screen coordinates
  int root_y = 0;
  std::vector<std::string> uris;  // "file:///tmp/a.txt"
};

// Enters, moves over the point and drops; true when the window accepted the
// drop and reported it finished. failure says what went wrong otherwise.
bool drop_uris(const XdndDrop& drop, std::string& failure);

}  // namespace window_test
