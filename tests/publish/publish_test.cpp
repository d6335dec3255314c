#include "publish/publish.hpp"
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
using velun_lib::publish::file_name;
using velun_lib::transfer::commit_download_in;
using velun_lib::transfer::safe_name;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileName, NumbersCandidatesContinuingAnExistingNumber) {
  const struct {
    std::string name;
    std::uint32_t n;
    std::string candidate;
  } cases[] = {
      {"report.pdf", 1, "report.pdf"},          {"report.pdf", 2, "report (2).pdf"},
      {"report (3).pdf", 2, "report (4).pdf"},  {"report (03).pdf", 2, "report (03) (2).pdf"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"}, {".profile", 2, ".profile (2)"},
      {"notes.", 2, "notes (2)."},              {" (2)", 2, " (2) (2)"},
      {"Photos (2)", 2, "Photos (3)"},          {"x (9)", 3, "x (11)"},
  };
  for (const auto& c : cases) {
    const auto got = file_name(c.name, c.n);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.candidate) << c.name << " #" << c.n;
  }
}

TEST(FileName, FitsLongNamesAndRefusesWhatCannotFit) {
  // 296 bytes of base ending in two-byte characters, and a 4-byte extension.
  std::string base(294, 'a');
  base += "\xC3\xA9";  // é
  const auto first = file_name(base + ".txt", 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 251u + 4u);
  EXPECT_EQ(*first, base.substr(0, 251) + ".txt");
  const auto second = file_name(base + ".txt", 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, base.substr(0, 247) + " (2).txt");

  // A cut never splits a character: 250 'a' and "é" leave 251 - 250 = 1 byte.
  std::string split(250, 'a');
  split += "\xC3\xA9";
  EXPECT_EQ(*file_name(split + ".txt", 1), std::string(250, 'a') + ".txt");

  EXPECT_EQ(file_name("a." + std::string(254, 'x'), 1).error(), "file_extension_too_long");
  EXPECT_EQ(file_name("a." + std::string(250, 'x'), 2).error(), "file_extension_too_long");
  EXPECT_EQ(file_name("", 1).error(), "invalid_file_name");
  EXPECT_EQ(file_name("..", 2).error(), "invalid_file_name");
  EXPECT_EQ(file_name("\xFF\xFE", 1).error(), "invalid_file_name");
  EXPECT_EQ(file_name("x (18446744073709551615)", 2).error(), "invalid_file_name");
  EXPECT_EQ(file_name("x (18446744073709551614)", 3).error(), "invalid_file_name");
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
