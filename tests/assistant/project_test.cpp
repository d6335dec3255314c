// The project-folder test.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "assistant/confinement.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velun_lib::assistant::project;

TEST(Project, MarkersMakeAFolderAProject) {
  // Most markers count by mere existence: go.mod may be a folder, and a link counts if it leads
  // somewhere. Two are stricter. A .git must be a folder, directly or through a link, and
  // package.json must be a file with company such as yarn.lock or src, where an empty src is
  // enough. An Xcode project is found by its extension in any case, but needs a name before the
  // dot.
  const struct {
    const char* name;
    std::function<void(const velun_test::TempFolder&)> make;
    bool project;
  } cases[] = {
      {"empty", [](const auto&) {}, false},
      {"a .git folder", [](const auto& t) { t.folder("p/.git"); }, true},
      {"a .git file (a worktree)", [](const auto& t) { t.file("p/.git", "gitdir: x"); }, false},
      {"a .git link to a folder",
       [](const auto& t) {
         t.folder("elsewhere");
         fs::create_directory_symlink(t / "elsewhere", t / "p/.git");
       },
       true},
      {"Cargo.toml", [](const auto& t) { t.file("p/Cargo.toml"); }, true},
      {"go.mod as a folder", [](const auto& t) { t.folder("p/go.mod"); }, true},
      {"a dangling Gemfile link", [](const auto& t) { fs::create_symlink(t / "none", t / "p/Gemfile"); }, false},
      {"package.json alone", [](const auto& t) {
         t.file("p/package.json");
         t.file("p/README.md");
       }, false},
      {"package.json and yarn.lock", [](const auto& t) {
         t.file("p/package.json");
         t.file("p/yarn.lock");
       }, true},
      {"package.json and an empty src", [](const auto& t) {
         t.file("p/package.json");
         t.folder("p/src");
       }, true},
      {"package.json as a folder with src", [](const auto& t) {
         t.folder("p/package.json");
         t.folder("p/src");
       }, false},
      {"an Xcode project inside", [](const auto& t) { t.folder("p/App.XcodeProj"); }, true},
      {"an xcodeproj file inside", [](const auto& t) { t.file("p/old.xcodeproj"); }, true},
      {"a hidden .xcodeproj", [](const auto& t) { t.file("p/.xcodeproj"); }, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so a marker from one cannot make the next one a project.
    velun_test::TempFolder temp;
    temp.folder("p");
    c.make(temp);
    EXPECT_EQ(project(temp / "p"), c.project) << c.name;
  }
}

TEST(Project, PackagesFilesAndMissingFoldersAreNoProjects) {
  velun_test::TempFolder temp;
  // The .git inside would make an ordinary folder a project. It does not here, because the folder
  // is itself a package.
  temp.folder("App.xcodeproj/.git");
  temp.file("file.txt");
  fs::create_directory_symlink(temp / "App.xcodeproj", temp / "link");
  EXPECT_FALSE(project(temp / "App.xcodeproj"));
  EXPECT_TRUE(project(temp.path()));  // the folder holding it is one
  EXPECT_FALSE(project(temp / "file.txt"));
  EXPECT_FALSE(project(temp / "missing"));
  temp.folder("through/.git");
  fs::create_directory_symlink(temp / "through", temp / "through-link");
  // The folder handed in may be reached through a link, unlike in the descriptor walks, which
  // refuse one.
  EXPECT_TRUE(project(temp / "through-link"));
}

}  // namespace
