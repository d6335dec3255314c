#pragma once
// A home folder for assistant tests: a temporary folder whose "home" is
// $HOME while the object lives, holding Documents/a.txt and a project
// (Documents/proj with its .git folder and one source file).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace velun_test {

class AssistantHome {
 public:
  // project_file: the project's source file, relative to Documents/proj.
  AssistantHome(const std::string& project_file, const std::string& text) {
    temp.file("home/Documents/a.txt", "a");
    temp.folder("home/Documents/proj/.git");
    temp.file("home/Documents/proj/" + project_file, text);
  }

  TempFolder temp;
  std::filesystem::path home = std::filesystem::canonical(temp.folder("home"));
  HomeAt at{home};
};

}  // namespace velun_test
