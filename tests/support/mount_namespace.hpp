#pragma once
// Tests that mount file systems run in a private mount namespace, where what
// they mount touches nothing of the machine's: the parent test runs this
// test program again there, with a filter naming the child tests, and
// reports the child's failures or the reason it skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_folder.hpp"

namespace velun_test {

// The child's work folder, when this program runs as the child.
inline std::optional<std::filesystem::path> mount_child() {
  const char* work = std::getenv("VELUN_MOUNT_CHILD");
  if (work == nullptr) return std::nullopt;
  return std::filesystem::path(work);
}

// Tells the parent why the child skipped the rest.
inline void skip_mount_child(const std::filesystem::path& work, const std::string& reason) {
  std::ofstream(work / "skipped") << reason;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tests matching filter in a private mount namespace. Use inside
// the parent test's body; it skips the test where no namespace can be made.
#define VELUN_RUN_IN_MOUNT_NAMESPACE(filter)                                                                    \
  do {                                                                                                          \
    if (::velun_test::mount_child()) GTEST_SKIP() << "this is the child";                                      \
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)                            \
      GTEST_SKIP() << "no private mount namespace may be made here";                                           \
    ::velun_test::TempFolder work_;                                                                             \
    const auto self_ = std::filesystem::read_symlink("/proc/self/exe");                                        \
    const std::string command_ = "VELUN_MOUNT_CHILD='" + work_.path().string() +                               \
                                 "' unshare -m --propagation private '" + self_.string() + "' --gtest_filter=" + \
                                 (filter) + " > '" + (work_.path() / "log").string() + "' 2>&1";               \
    const int status_ = std::system(command_.c_str());                                                          \
    EXPECT_EQ(status_, 0) << ::velun_test::read_text(work_.path() / "log");                                    \
    if (std::filesystem::exists(work_.path() / "skipped"))                                                      \
      GTEST_SKIP() << ::velun_test::read_text(work_.path() / "skipped");                                       \
  } while (false)

}  // namespace velun_test
