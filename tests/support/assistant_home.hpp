#pragma once
// A home folder for assistant tests: a temporary folder whose "home" is
// $HOME while the object lives, holding Documents/a.txt and a project
// (Documents/proj with its .git folder and one source file).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.hpp"

namespace velun_test {

// $HOME points at a folder while the object lives; the old value comes back.
class HomeAt {
 public:
  explicit HomeAt(const std::filesystem::path& home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HomeAt() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  HomeAt(const HomeAt&) = delete;
  HomeAt& operator=(const HomeAt&) = delete;

 private:
  std::optional<std::string> saved_;
};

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
