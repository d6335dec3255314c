#pragma once
// The items of the File and View menus.
//
// Interim form: the state exists; the menus come with the desktop work.
#include <mutex>

namespace velun_lib::desktop::file_menu {

class FileMenu {
 public:
  FileMenu() = default;

 private:
  std::mutex mutex_;
};

}  // namespace velun_lib::desktop::file_menu
