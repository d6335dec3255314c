// The shared mechanism of the owned temporary folders over a temporary tree:
// each folder's own rules are tested with the folder (uploads, staged
// versions, download storage).
#include "owned_folder/owned_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = velun_platform::files;
namespace owned = velun_lib::owned_folder;
using velun_test::TempFolder;

constexpr owned::Naming naming(".tmp-test");

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; }

TEST(OwnedFolderNaming, FreshNamesAreOursAndAsWritten) {
  const std::string fresh = naming.fresh();
  EXPECT_TRUE(naming.ours(fresh));
  EXPECT_TRUE(naming.as_written(fresh));
  EXPECT_NE(fresh, naming.fresh());
  struct Case {
    std::string name;
    bool ours;
    bool as_written;
  };
  const Case cases[] = {
      {"0f1e2d3c-4b5a-4987-8765-43210fedcba9.tmp-test", true, true},
      {"0F1E2D3C-4B5A-4987-8765-43210FEDCBA9.tmp-test", true, false},
      {"0f1e2d3c4b5a4987876543210fedcba9.tmp-test", true, false},
      {"0f1e2d3c-4b5a-4987-8765-43210fedcba9.tmp-test.x", false, false},
      {"0f1e2d3c-4b5a-4987-8765-43210fedcba9.other", false, false},
      {"notes.tmp-test", false, false},
      {".tmp-test", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(naming.ours(c.name), c.ours) << c.name;
    EXPECT_EQ(naming.as_written(c.name), c.as_written) << c.name;
  }
}

TEST(OwnedFolder, MakeGivesAPrivateFolderAndRefusesAnythingElseInItsPlace) {
  TempFolder tree;
  auto made = owned::make(tree / "cache", "own");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, fs::canonical(tree / "cache" / "own"));
  EXPECT_EQ(mode_of(made->path), fs::perms::owner_all);

  fs::permissions(made->path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(owned::make(tree / "cache", "own"));
  EXPECT_NE(mode_of(made->path), fs::perms::owner_all) << "an existing folder keeps its mode";
  ASSERT_TRUE(owned::make(tree / "cache", "own", true));
  EXPECT_EQ(mode_of(made->path), fs::perms::owner_all);

  const auto elsewhere = tree.folder("elsewhere");
  fs::create_directory_symlink(elsewhere, tree / "cache" / "linked");
  tree.file("cache/file", "x");
  for (const char* name : {"linked", "file"}) {
    const auto refused = owned::make(tree / "cache", name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), owned::MakeError::not_a_folder) << name;
  }
  tree.file("blocked", "x");
  const auto no_parent = owned::make(tree / "blocked", "own");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), owned::MakeError::io);
}

// Once made, the folder is the descriptor's: creating and sweeping act on it
// even after its name has been swapped for a link to another folder.
TEST(OwnedFolder, CreateAndSweepActOnTheOpenedFolder) {
  TempFolder tree;
  auto folder = owned::make(tree / "cache", "own");
  ASSERT_TRUE(folder);
  const auto opened = tree / "cache" / "moved";
  fs::rename(tree / "cache" / "own", opened);
  const auto decoy = tree.folder("decoy");
  fs::create_directory_symlink(decoy, tree / "cache" / "own");
  const auto decoy_file = tree.file("decoy/" + naming.fresh(), "not ours to sweep");

  auto created = owned::create(*folder, naming, files::Access::write);
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_TRUE(naming.as_written(created->name));
  EXPECT_TRUE(fs::is_regular_file(opened / created->name));
  EXPECT_EQ(mode_of(opened / created->name), fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(owned::sweep(folder->fd, {.takes = [](std::string_view name) { return naming.ours(name); },
                                        .stale = {},
                                        .carry_on = [](const owned::Problem&) { return false; }}));
  EXPECT_FALSE(fs::exists(opened / created->name));
  EXPECT_TRUE(fs::exists(decoy_file));
}

TEST(OwnedFolder, SweepTakesOnlyItsNamesRemovesOnlyRegularFilesAndStopsWhenTold) {
  TempFolder tree;
  auto folder = owned::make(tree / "cache", "own");
  ASSERT_TRUE(folder);
  const auto young = folder->path / naming.fresh();
  const auto old = folder->path / naming.fresh();
  std::ofstream(young) << "young";
  std::ofstream(old) << "old, and longer";
  const auto foreign = tree.file("cache/own/notes.txt", "x");
  const auto target = tree.file("target", "kept");
  const auto link = folder->path / naming.fresh();
  fs::create_symlink(target, link);
  const auto sub = folder->path / naming.fresh();
  fs::create_directory(sub);

  std::vector<std::string> problems;
  const auto done = owned::sweep(folder->fd, {
      .takes = [](std::string_view name) { return naming.ours(name); },
      .stale = [](const files::Status& status) { return status.size > 5; },
      .carry_on =
          [&](const owned::Problem& problem) {
            EXPECT_EQ(problem.kind, owned::Problem::Kind::not_a_file);
            problems.push_back(problem.name);
            return true;
          },
  });
  ASSERT_TRUE(done);
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::is_directory(sub));
  std::sort(problems.begin(), problems.end());
  std::vector<std::string> expected = {link.filename().string(), sub.filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(problems, expected);

  // A problem the folder's rules do not carry on from ends the sweep with it.
  const auto ended = owned::sweep(folder->fd, {.takes = [](std::string_view name) { return naming.ours(name); },
                                               .stale = {},
                                               .carry_on = [](const owned::Problem&) { return false; }});
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, owned::Problem::Kind::not_a_file);
}

}  // namespace
