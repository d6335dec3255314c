// Publishing a finished download into a held folder granted to the
// assistant.
#include "assistant/pinned_directory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "assistant/content/content.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velun_lib::assistant::download_name;
using velun_lib::assistant::PinnedDirectory;
using velun_lib::assistant::PublishContext;

const std::string kUser = "8e0c2d7a-1b3f-4c55-9d2e-3f4a5b6c7d8e";

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class PinnedDirectoryTest : public ::testing::Test {
 protected:
  // The ids given here are the ones sources() looks up: kUser names the record file and "file-1"
  // the entry in it. Change them in both places, or the protection check reads the wrong record.
  PublishContext context() {
    PublishContext made;
    made.protection = {data, kUser, "file-1", false};
    return made;
  }
  // The sources the content records hold for the file.
  std::vector<fs::path> sources() {
    // A Policies object made just for this call reads the record by its path, so the test does not
    // lean on state held by the object that publish() worked with.
    velun_lib::assistant::content::Policies fresh;
    auto read = fresh.policy_file(data / "assistant" / (kUser + ".content.json"));
    std::vector<fs::path> paths;
    // A record that cannot be read gives an empty list rather than an error. Callers must
    // therefore check for emptiness before they look at the first entry.
    if (read)
      for (const auto& source : read->get().sources["file-1"]) paths.push_back(source.path);
    return paths;
  }
  // The three members below are initialised from temp, and members are built in declaration order,
  // so temp has to stay first.
  velun_test::TempFolder temp;
  fs::path data = temp.folder("data");
  fs::path folder = temp.folder("granted");
  // The content is 300,003 bytes long and ends differently from how it starts, so a copy that is
  // cut short or loses its last block does not compare equal.
  fs::path source = temp.file("staging/download", std::string(300'000, 'x') + "end");
};

TEST_F(PinnedDirectoryTest, PublishesUnderTheFirstFreeName) {
  // With the plain name and "(2)" both taken, the search must go on to "(3)". The counter starts
  // at 2 and stands before the extension.
  temp.file("granted/report.pdf", "mine");
  temp.file("granted/report (2).pdf", "mine too");
  auto pinned = PinnedDirectory::open(folder);
  ASSERT_TRUE(pinned);
  auto told = context();
  const auto published = pinned->publish(source, "report.pdf", told);
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published, (folder / "report (3).pdf").string());
  EXPECT_EQ(velun_test::read_text(folder / "report (3).pdf"), velun_test::read_text(source));
  EXPECT_EQ(velun_test::read_text(folder / "report.pdf"), "mine");
  // Comparing the whole set also shows that the hidden temporary is gone once the file has its
  // final name.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"report.pdf", "report (2).pdf", "report (3).pdf"}));
  EXPECT_TRUE(told.already_protected);
  // The hidden temporary was registered before the content went in.
  const auto recorded = sources();
  ASSERT_FALSE(recorded.empty());
  EXPECT_TRUE(recorded.front().filename().string().ends_with(".velun-part"));
}

TEST_F(PinnedDirectoryTest, AFolderReplacedAfterPinningGetsNothing) {
  auto pinned = PinnedDirectory::open(folder);
  ASSERT_TRUE(pinned);
  // The rename takes the pinned directory along, so the old path now leads to a different
  // directory. Publishing must notice the mismatch and write to neither, which is why both are
  // checked for emptiness.
  fs::rename(folder, temp / "moved-away");
  fs::create_directory(folder);
  auto told = context();
  EXPECT_EQ(pinned->publish(source, "a.txt", told).error(), "assistant_path_denied");
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::is_empty(temp / "moved-away"));
  // The context is passed by reference and carries the answer back; a refused publish leaves the
  // flag unset.
  EXPECT_FALSE(told.already_protected);
}

TEST_F(PinnedDirectoryTest, FailuresLeaveNoTemporary) {
  auto pinned = PinnedDirectory::open(folder);
  ASSERT_TRUE(pinned);
  std::stop_source stop;
  // The stop is requested before publish() is called, so the outcome does not depend on timing.
  stop.request_stop();
  auto cancelled = context();
  cancelled.token = stop.get_token();
  EXPECT_EQ(pinned->publish(source, "a.txt", cancelled).error(), "transfer_cancelled");
  auto missing = context();
  EXPECT_EQ(pinned->publish(temp / "staging/missing", "a.txt", missing).error(), "file_io");
  auto bad = context();
  EXPECT_EQ(pinned->publish(source, ".hidden", bad).error(), "assistant_path_denied");
  // One check at the end covers the three failures above, because the folder was empty at the
  // start and nothing else writes to it.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(PinnedDirectoryTest, AFailedFolderFlushStillAnswersThePublishedFile) {
  auto pinned = PinnedDirectory::open(folder);
  ASSERT_TRUE(pinned);
  auto told = context();
  // The hook makes the flush of the folder count as failed. By then the file already has its name,
  // so the caller still gets the path and not an error.
  told.folder_sync_fails = [] { return true; };
  EXPECT_EQ(pinned->publish(source, "a.txt", told), (folder / "a.txt").string());
  EXPECT_EQ(names_in(folder), std::set<std::string>{"a.txt"});
}

TEST(PinnedDirectory, OpensOnlyFoldersReachedWithoutLinks) {
  velun_test::TempFolder temp;
  temp.folder("real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  EXPECT_TRUE(PinnedDirectory::open(temp / "real"));
  EXPECT_EQ(PinnedDirectory::open(temp / "link").error(), "assistant_path_denied");
  EXPECT_EQ(PinnedDirectory::open(temp / "missing").error(), "assistant_path_denied");
}

TEST(DownloadName, AcceptsPlainNamesInPlainFolders) {
  EXPECT_TRUE(download_name("/home/user/Documents", "report.pdf"));
  // A leading dot, a separator of either kind, a colon, an empty name and a control character are
  // each refused. The last entry is a tab followed by "here".
  for (const char* name : {"..", ".hidden", "a/b", "a:b", "a\\b", "", "tab\there"})
    EXPECT_EQ(download_name("/home/user/Documents", name).error(), "assistant_path_denied") << name;
  // The name is fine here; the folder alone causes the refusal.
  EXPECT_EQ(download_name("/home/user/Library", "report.pdf").error(), "assistant_path_denied");
}

}  // namespace
