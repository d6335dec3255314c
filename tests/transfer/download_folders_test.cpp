#include "transfer/download_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_folder.hpp"
#include "velun_platform/launcher.hpp"

namespace {

namespace fs = std::filesystem;
using velun_test::TempFolder;
using velun_lib::transfer::create_download_tree_in;
using velun_lib::transfer::download_action_in;
using velun_lib::transfer::existing_download_directory;
using Lists = std::vector<std::vector<std::string>>;

TEST(DownloadTree, TakesAFreeTopNameAndCreatesParentsFirst) {
  TempFolder downloads;
  fs::create_directory(downloads.path() / "Photos");
  fs::create_directory(downloads.path() / "Photos (2)");
  const auto top = create_download_tree_in(downloads.path(), "Photos", Lists{{"a", "b", "c"}, {"a", "b"}, {"a"}, {}, {"z"}});
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(*top, "Photos (3)");
  EXPECT_TRUE(fs::is_directory(downloads.path() / "Photos (3)" / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(downloads.path() / "Photos (3)" / "z"));
  // A taken numbered name continues its number.
  EXPECT_EQ(*create_download_tree_in(downloads.path(), "Photos (2)", {}), "Photos (4)");
}

TEST(DownloadTree, RefusesBadNamesBeforeCreatingAndConflictsAfter) {
  TempFolder downloads;
  EXPECT_EQ(create_download_tree_in(downloads.path(), "top", Lists{{"a", "../b"}}).error(), "invalid_file_name");
  EXPECT_EQ(create_download_tree_in(downloads.path(), "..", {}).error(), "invalid_file_name");
  EXPECT_TRUE(fs::is_empty(downloads.path()));

  EXPECT_EQ(create_download_tree_in(downloads.path(), "missing", Lists{{"a", "b"}}).error(), "file_io");
  EXPECT_TRUE(fs::is_directory(downloads.path() / "missing")) << "what was made stays";
  EXPECT_EQ(create_download_tree_in(downloads.path(), "twice", Lists{{"a"}, {"a"}}).error(), "download_tree_conflict");
}

TEST(DownloadTree, RelativeFoldersMustBeRealFolders) {
  TempFolder downloads;
  fs::create_directories(downloads.path() / "top" / "real");
  fs::create_directory_symlink(downloads.path() / "top" / "real", downloads.path() / "top" / "link");
  std::ofstream(downloads.path() / "top" / "file") << "x";
  EXPECT_EQ(*existing_download_directory(downloads.path(), {"top", "real"}), downloads.path() / "top" / "real");
  EXPECT_EQ(existing_download_directory(downloads.path(), {"top", "link"}).error(), "invalid_download_destination");
  EXPECT_EQ(existing_download_directory(downloads.path(), {"top", "file"}).error(), "invalid_download_destination");
  EXPECT_EQ(existing_download_directory(downloads.path(), {"top", "none"}).error(), "file_io");
  EXPECT_EQ(existing_download_directory(downloads.path(), {"top", ".."}).error(), "invalid_file_name");
  EXPECT_EQ(*existing_download_directory("/nowhere", {}), fs::path("/nowhere"));
}

// Records the file URIs of what it is handed.
class RecordingLauncher final : public velun_lib::transfer::Launcher {
 public:
  bool open_file(const fs::path& path) override {
    opened.push_back(*velun_platform::launcher::file_uri(path));
    return true;
  }
  bool show_item(const fs::path& path) override {
    shown.push_back(*velun_platform::launcher::file_uri(path));
    return file_manager;
  }
  bool file_manager = true;
  std::vector<std::string> opened, shown;
};

TEST(DownloadAction, OpensOrShowsRegularFilesOnly) {
  TempFolder folder;
  std::ofstream(folder.path() / "-n report.pdf") << "x";
  std::ofstream(folder.path() / "tool.Desktop") << "x";
  const auto action = [&](const fs::path& path, bool reveal, RecordingLauncher& launcher) {
    return download_action_in(folder.path(), path.string(), reveal, launcher);
  };
  RecordingLauncher launcher;
  ASSERT_TRUE(action(folder.path() / "-n report.pdf", false, launcher));
  ASSERT_EQ(launcher.opened.size(), 1u);
  EXPECT_EQ(launcher.opened[0], "file://" + folder.path().string() + "/-n%20report.pdf");

  ASSERT_TRUE(action(folder.path() / "-n report.pdf", true, launcher));
  EXPECT_EQ(launcher.shown.size(), 1u);
  launcher.file_manager = false;
  ASSERT_TRUE(action(folder.path() / "-n report.pdf", true, launcher));
  EXPECT_EQ(launcher.opened.back(), "file://" + folder.path().string());

  launcher.opened.clear();
  for (const fs::path& refused : {folder.path(), folder.path() / "gone.pdf", folder.path() / "tool.Desktop"})
    EXPECT_EQ(action(refused, false, launcher).error(), "download_action_failed") << refused;
  EXPECT_TRUE(launcher.opened.empty());
}

// Opening refuses what download_open refuses, and anything outside the
// downloads folder; such files can still be revealed.
TEST(DownloadAction, OpensOnlyHarmlessFilesInTheDownloadsFolder) {
  TempFolder root;
  const fs::path downloads = root.path() / "Downloads";
  fs::create_directories(downloads / "sub");
  const auto make = [](const fs::path& path) {
    std::ofstream(path) << "x";
    return path;
  };
  const fs::path in_sub = make(downloads / "sub" / "notes.txt");
  const fs::path outside = make(root.path() / "elsewhere.pdf");
  const fs::path no_extension = make(downloads / "README");
  const fs::path capital_pkg = make(downloads / "setup.PKG");
  const fs::path not_utf8 = make(downloads / "file.\xff");
  const fs::path executable = make(downloads / "report.pdf");
  fs::permissions(executable, fs::perms::owner_exec, fs::perm_options::add);
  const fs::path script = make(downloads / "run.sh");
  fs::create_symlink(script, downloads / "looks-like.pdf");
  fs::create_symlink(outside, downloads / "outside.pdf");

  RecordingLauncher launcher;
  ASSERT_TRUE(download_action_in(downloads, in_sub.string(), false, launcher));
  ASSERT_EQ(launcher.opened.size(), 1u);
  launcher.opened.clear();
  for (const fs::path& refused : {outside, no_extension, capital_pkg, not_utf8, executable, downloads / "looks-like.pdf",
                                  downloads / "outside.pdf"}) {
    EXPECT_EQ(download_action_in(downloads, refused.string(), false, launcher).error(), "download_action_failed")
        << refused;
    EXPECT_TRUE(download_action_in(downloads, refused.string(), true, launcher)) << refused;
  }
  EXPECT_TRUE(launcher.opened.empty());
}

TEST(DownloadAction, RefusesEveryTypeOfTheSharedExecutableList) {
  std::ifstream in(std::string(VELUN_SOURCE_DIR) + "/ui/src/kit/executableExtensions.json");
  const auto list = nlohmann::json::parse(in);
  ASSERT_GT(list.size(), 50u);
  for (const auto& extension : list)
    EXPECT_TRUE(velun_lib::transfer::executable_type("file." + extension.get<std::string>())) << extension;
  EXPECT_FALSE(velun_lib::transfer::executable_type("file.pdf"));
  EXPECT_FALSE(velun_lib::transfer::executable_type(".sh"));
}

}  // namespace
