// Placing a finished download under its final name.
#include "transfer/commit.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velun_test::TempFolder;
using velun_lib::transfer::commit_download_in;
using velun_lib::transfer::safe_name;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SafeName, RefusesEmptyDotsSlashesAndControls) {
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a\tb", "a\xC2\x85" "b", std::string("a\0b", 3), "\x7F"})
    EXPECT_FALSE(safe_name(bad)) << bad;
  for (const std::string good : {"..a", ".hidden", "a:b", " spaced ", "żółw"}) EXPECT_TRUE(safe_name(good)) << good;
}

TEST(CommitDownload, TakesTheNextFreeNumber) {
  TempFolder folder;
  write(folder.path() / "photo.jpg", "one");
  write(folder.path() / "photo (2).jpg", "two");
  write(folder.path() / ".part", "new");
  const auto published = commit_download_in(folder.path() / ".part", folder.path(), "photo.jpg", false);
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published, (folder.path() / "photo (3).jpg").string());
  EXPECT_EQ(read(folder.path() / "photo (3).jpg"), "new");
  EXPECT_EQ(read(folder.path() / "photo.jpg"), "one");

  write(folder.path() / ".part", "newer");
  EXPECT_EQ(*commit_download_in(folder.path() / ".part", folder.path(), "photo (2).jpg", false),
            (folder.path() / "photo (4).jpg").string());
}

TEST(CommitDownload, ExactPublishingNeverReplaces) {
  TempFolder folder;
  write(folder.path() / "a.txt", "mine");
  write(folder.path() / ".part", "theirs");
  EXPECT_EQ(commit_download_in(folder.path() / ".part", folder.path(), "a.txt", true).error(), "destination_exists");
  EXPECT_EQ(read(folder.path() / "a.txt"), "mine");
  EXPECT_EQ(read(folder.path() / ".part"), "theirs");
  // A missing folder or source is an input/output failure, not a taken name.
  EXPECT_EQ(commit_download_in(folder.path() / ".part", folder.path() / "gone", "a.txt", false).error(), "file_io");
  EXPECT_EQ(commit_download_in(folder.path() / ".nothing", folder.path(), "b.txt", false).error(), "file_io");
}

TEST(CommitDownload, RacingPublishersAllGetTheirOwnName) {
  TempFolder folder;
  constexpr int publishers = 8;
  constexpr int rounds = 25;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> names(publishers);
  for (int p = 0; p < publishers; ++p) {
    threads.emplace_back([&, p] {
      for (int r = 0; r < rounds; ++r) {
        const fs::path part = folder.path() / (".part-" + std::to_string(p) + "-" + std::to_string(r));
        write(part, std::to_string(p) + ":" + std::to_string(r));
        auto published = commit_download_in(part, folder.path(), "same.bin", false);
        names[p].push_back(published ? *published : "error " + published.error());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (int p = 0; p < publishers; ++p) {
    for (int r = 0; r < rounds; ++r) {
      const std::string& name = names[p][r];
      ASSERT_EQ(name.rfind("error", 0), std::string::npos) << name;
      EXPECT_EQ(read(name), std::to_string(p) + ":" + std::to_string(r));
      distinct.insert(name);
    }
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(publishers * rounds));
}

// A volume without exclusive rename.
class Refusing final : public velun_lib::publish::MoveSyscalls {
 public:
  explicit Refusing(int number) : number_(number) {}
  std::expected<void, velun_lib::publish::MoveError> exclusive(const fs::path&, const fs::path&) override {
    ++calls;
    return std::unexpected(velun_lib::publish::MoveError{number_});
  }
  int calls = 0;

 private:
  int number_;
};

TEST(CommitDownload, UnsupportedExclusiveRenameFailsOnTheFirstCandidate) {
  for (const int number : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    Refusing moves(number);
    EXPECT_EQ(commit_download_in(moves, "/x/.part", "/x", "a.txt", false).error(), "exclusive_publish_unsupported");
    EXPECT_EQ(moves.calls, 1);
  }
  Refusing denied(EACCES);
  EXPECT_EQ(commit_download_in(denied, "/x/.part", "/x", "a.txt", false).error(), "file_io");
  Refusing taken(EEXIST);
  EXPECT_EQ(commit_download_in(taken, "/x/.part", "/x", "a.txt", false).error(), "file_name_unavailable");
  EXPECT_EQ(taken.calls, 100000);
}

TEST(TemporaryFile, RemovesItsFileUnlessDisarmed) {
  TempFolder folder;
  write(folder.path() / "a", "x");
  write(folder.path() / "b", "x");
  { velun_lib::transfer::TemporaryFile a(folder.path() / "a"); }
  {
    velun_lib::transfer::TemporaryFile b(folder.path() / "b");
    b.disarm();
  }
  { velun_lib::transfer::TemporaryFile missing(folder.path() / "never"); }
  EXPECT_FALSE(fs::exists(folder.path() / "a"));
  EXPECT_TRUE(fs::exists(folder.path() / "b"));
}

}  // namespace
