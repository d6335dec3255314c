#include "version_content/version_content.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "uuid/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace vc = velun_lib::version_content;

class VersionContent : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velun-version-content-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    cache_ = root_ / "cache";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() { return *vc::directory(cache_); }
  static fs::path touch(const fs::path& path) {
    std::ofstream(path) << "x";
    return path;
  }
  fs::path staged() { return touch(folder() / (velun_lib::uuid::to_string(velun_lib::uuid::random_v4()) + ".velun-version")); }

  fs::path root_;
  fs::path cache_;
};

TEST_F(VersionContent, FolderIsPrivateAndCanonical) {
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  cache_ = root_ / "link" / "cache";
  auto folder = vc::directory(cache_);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, fs::canonical(root_ / "real" / "cache" / "version-content"));
  chmod(folder->c_str(), 0755);
  ASSERT_TRUE(vc::directory(cache_));
  struct stat info {};
  ASSERT_EQ(stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(VersionContent, FolderThatIsALinkOrAFileIsRefusedAndSetAsideAtStartUp) {
  fs::create_directories(cache_);
  fs::create_directories(root_ / "elsewhere");
  touch(root_ / "elsewhere" / "0f8fad5b-d9cb-469f-a165-70867728950e.velun-version");
  fs::create_directory_symlink(root_ / "elsewhere", cache_ / "version-content");
  EXPECT_EQ(vc::directory(cache_).error(), "temp_path_invalid");
  // Start-up's sweep moves the link out of the way, unfollowed.
  ASSERT_TRUE(vc::cleanup(cache_));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "0f8fad5b-d9cb-469f-a165-70867728950e.velun-version"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(cache_ / "version-content")));
  fs::remove(cache_ / "version-content");
  touch(cache_ / "version-content");
  EXPECT_EQ(vc::directory(cache_).error(), "temp_path_invalid");
}

TEST_F(VersionContent, OwnedNames) {
  EXPECT_TRUE(vc::owned_name("/x/0f1e2d3c-4b5a-4987-8765-43210fedcba9.velun-version"));
  EXPECT_TRUE(vc::owned_name("/x/0F1E2D3C4B5A4987876543210FEDCBA9.velun-version"));
  EXPECT_FALSE(vc::owned_name("/x/notes.velun-version"));
  EXPECT_FALSE(vc::owned_name("/x/0f1e2d3c-4b5a-4987-8765-43210fedcba9.velun-enc"));
  EXPECT_FALSE(vc::owned_name("/x/0f1e2d3c-4b5a-4987-8765-43210fedcba9.velun-version.txt"));
}

TEST_F(VersionContent, DiscardRules) {
  const fs::path file = staged();
  const fs::path owned_dir = folder() / "0f1e2d3c-4b5a-4987-8765-43210fedcba9.velun-version";
  fs::create_directory(owned_dir);
  fs::create_directories(root_ / "other");
  const fs::path elsewhere = touch(root_ / "other" / file.filename());
  const fs::path notes = touch(folder() / "notes.velun-version");
  const std::vector<fs::path> refused = {
      file.filename(),                            // relative
      elsewhere,                                  // another folder
      notes,                                      // not a UUID stem
      owned_dir,                                  // a folder
      folder() / "sub" / ".." / file.filename(),  // ".." is not resolved
  };
  for (const auto& path : refused) EXPECT_EQ(vc::discard(cache_, path).error(), "temp_path_invalid") << path;
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::exists(notes));
  EXPECT_TRUE(fs::exists(file));

  ASSERT_TRUE(vc::discard(cache_, file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(vc::discard(cache_, file)) << "already gone is success";
}

TEST_F(VersionContent, LinksAreNeverFollowedOrRemoved) {
  const fs::path target = touch(root_ / "precious");
  const fs::path link = folder() / (velun_lib::uuid::to_string(velun_lib::uuid::random_v4()) + ".velun-version");
  fs::create_symlink(target, link);
  EXPECT_EQ(vc::discard(cache_, link).error(), "temp_path_invalid");
  ASSERT_TRUE(vc::cleanup(cache_));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(VersionContent, CleanupRemovesOnlyStagedFiles) {
  const fs::path a = staged(), b = staged(), c = staged();
  const fs::path notes = touch(folder() / "notes.velun-version");
  const fs::path other = touch(folder() / "keep.txt");
  const fs::path upper = touch(folder() / "0F8FAD5B-D9CB-469F-A165-70867728950E.velun-version");
  const fs::path owned_dir = folder() / (velun_lib::uuid::to_string(velun_lib::uuid::random_v4()) + ".velun-version");
  fs::create_directory(owned_dir);
  ASSERT_TRUE(vc::cleanup(cache_));
  for (const auto& gone : {a, b, c}) EXPECT_FALSE(fs::exists(gone));
  for (const auto& kept : {notes, other, owned_dir, upper}) EXPECT_TRUE(fs::exists(kept));
}

TEST_F(VersionContent, AfterEncryptionOnlyStagedFilesGo) {
  const fs::path ordinary = touch(root_ / (velun_lib::uuid::to_string(velun_lib::uuid::random_v4()) + ".velun-version"));
  EXPECT_TRUE(vc::discard_after_encryption(cache_, ordinary));
  EXPECT_TRUE(fs::exists(ordinary));
  const fs::path file = staged();
  EXPECT_TRUE(vc::discard_after_encryption(cache_, file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(vc::discard(cache_, file)) << "a later discard of it succeeds";
}

}  // namespace
