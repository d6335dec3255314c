#pragma once
// Drag-out of cloud files into the file manager.
//
// Interim form: the table of pending download-URL refreshes exists empty;
// the drag sessions come with the hand-off work.
#include <mutex>

namespace velun_lib::file_drag {

class Refreshes {
 public:
  Refreshes() = default;

 private:
  std::mutex mutex_;
};

}  // namespace velun_lib::file_drag
