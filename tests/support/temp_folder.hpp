#pragma once
// The one temporary folder of the C++ tests: a fresh folder under the
// system's temporary folder, removed with all it holds when the test is done
// (also when a test left a folder in it unreadable).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velun_test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velun-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
    // Readable by others too, so that a test can look at it as another user.
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ~TempFolder() {
    std::error_code ignored;
    // Each folder is made accessible when it is reached, before the walk enters it.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

  // A file with these contents (its folders made as needed).
  std::filesystem::path file(const std::string& relative, const std::string& contents = {}) const {
    const auto path = path_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::filesystem::path folder(const std::string& relative) const {
    const auto path = path_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace velun_test
