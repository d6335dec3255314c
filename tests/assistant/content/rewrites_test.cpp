// Sources following moves, and rewrite batches that write a plan's moves at
// once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assistant/content/content.hpp"
#include "assistant/content/content_files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::content;

const std::string kUser = "6f1e6a52-8a51-4d4b-9b43-0c1f6c3c9d10";
const std::string kA = "0b7c3f8e-2d4a-4c55-8e11-5a9b6f0d2e33";
const std::string kB = "1c8d4f9e-3e5b-4d66-9f22-6b0c7e1f3a44";
const std::string kC = "2d9e5a0f-4f6c-4e77-8a33-7c1d8f2a4b55";
const std::string kD = "3e0f6b1a-5a7d-4f88-9b44-8d2e9a3b5c66";

// A folder in which nothing can be created while it lives: immutable for
// the superuser, read-only for anyone else. Nothing when neither can be set.
class RefusingFolder {
 public:
  static std::unique_ptr<RefusingFolder> make(const fs::path& folder) {
    auto made = std::unique_ptr<RefusingFolder>(new RefusingFolder(folder));
    if (::geteuid() != 0) {
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
      return made;
    }
    made->fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (made->fd_ < 0 || ::ioctl(made->fd_, FS_IOC_GETFLAGS, &flags) != 0) return nullptr;
    made->flags_ = flags;
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(made->fd_, FS_IOC_SETFLAGS, &flags) != 0) return nullptr;
    return made;
  }
  ~RefusingFolder() {
    if (fd_ >= 0) {
      (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
      ::close(fd_);
    } else {
      fs::permissions(folder_, fs::perms::owner_all);
    }
  }
  RefusingFolder(const RefusingFolder&) = delete;
  RefusingFolder& operator=(const RefusingFolder&) = delete;

 private:
  explicit RefusingFolder(fs::path folder) : folder_(std::move(folder)) {}
  fs::path folder_;
  int fd_ = -1;
  int flags_ = 0;
};

class Rewrites : public ::testing::Test {
 protected:
  velun_test::TempFolder temp;
  fs::path data = temp.folder("data");
  fs::path policy = data / "assistant" / (kUser + ".content.json");
  fs::path log = source_log::path(policy);
  std::shared_ptr<SharedPolicies> shared = SharedPolicies::shared();
  SessionFacts session = [&] {
    SessionFacts facts;
    facts.store_path = data / "assistant" / (kUser + ".json");
    return facts;
  }();

  void record(const std::string& file_id, const fs::path& path, Level level) {
    auto registry = shared->registry().lock();
    ASSERT_TRUE(registry);
    auto held = (*registry)->policy_file(policy);
    ASSERT_TRUE(held) << held.error();
    remember_source(held->get(), file_id, path, level);
    ASSERT_TRUE((*registry)->save_file(policy, shared->consent_revision()));
  }
  std::map<std::string, std::vector<Source>> on_disk() { return content_test::sources_on_disk(policy); }
};

TEST_F(Rewrites, RenamingAFolderMovesItsSourcesNotThoseOfAPrefixSibling) {
  fs::create_directories(temp / "a/b/deep");
  record(kA, temp.file("a/b/one.pdf"), Privacy::private_);
  record(kB, temp.file("a/b/deep/two.pdf"), Privacy::vault);
  record(kC, temp.file("a/b/three.pdf"), std::nullopt);
  record(kD, temp.file("a/bc/four.pdf"), Privacy::private_);
  const auto before = on_disk();
  fs::rename(temp / "a/b", temp / "a/renamed");
  ASSERT_TRUE(rewrite_sources(*shared, session, temp / "a/b", temp / "a/renamed"));

  const auto after = on_disk();
  EXPECT_EQ(after.at(kA)[0].path, temp / "a/renamed/one.pdf");
  EXPECT_EQ(after.at(kB)[0].path, temp / "a/renamed/deep/two.pdf");
  EXPECT_EQ(after.at(kC)[0].path, temp / "a/renamed/three.pdf");
  EXPECT_EQ(after.at(kD)[0].path, temp / "a/bc/four.pdf");
  for (const auto& id : {kA, kB, kC}) {
    EXPECT_EQ(after.at(id)[0].privacy, before.at(id)[0].privacy);
    EXPECT_EQ(after.at(id)[0].identity, before.at(id)[0].identity);
  }
  // The parent identity is the new folder's: the renamed folder is the same
  // folder, so it matches.
  EXPECT_EQ(after.at(kA)[0].parent_identity, identity_of(temp / "a/renamed"));
}

TEST_F(Rewrites, SelectedKeysMoveExactlyThoseAndMissingOnesAreSkipped) {
  record(kA, temp.file("x/one.pdf"), Privacy::private_);
  record(kB, temp.file("x/two.pdf"), Privacy::private_);
  const std::vector<Move> moves{{temp / "x", temp / "y", std::vector<source_log::Key>{{kA, 0}, {kA, 7}, {kD, 0}}}};
  ASSERT_TRUE(rewrite_sources_selected(*shared, session, moves));
  const auto after = on_disk();
  EXPECT_EQ(after.at(kA)[0].path, temp / "y/one.pdf");
  EXPECT_EQ(after.at(kB)[0].path, temp / "x/two.pdf");
}

TEST_F(Rewrites, ABatchWritesNothingUntilItFinishesExceptOtherChanges) {
  record(kA, temp.file("p/one.pdf"), std::nullopt);
  record(kB, temp.file("p/two.pdf"), Privacy::private_);
  ASSERT_TRUE(begin_rewrite_batch(*shared, session, "A"));
  const auto unmoved = content_test::read(log);
  ASSERT_TRUE(rewrite_sources(*shared, session, temp / "p", temp / "q"));
  EXPECT_EQ(content_test::read(log), unmoved);

  // Another file's download is appended at once; the staged moves stay out.
  auto downloaded = protect_download(data, kUser, kC, temp.file("d/three.pdf"), true);
  ASSERT_TRUE(downloaded) << downloaded.error();
  const auto with_download = content_test::read(log);
  EXPECT_NE(with_download, unmoved);
  EXPECT_EQ(with_download.find("/q/"), std::string::npos);

  // Raising a moved file's level appends its moved source at once.
  {
    auto registry = shared->registry().lock();
    ASSERT_TRUE(registry);
    const std::vector<std::string> ids{kA};
    ASSERT_TRUE(protect_account_sources(**registry, shared->consent_revision(), data, kUser, ids, Privacy::vault));
  }
  const auto raised = content_test::read(log);
  EXPECT_NE(raised.find("/q/one.pdf"), std::string::npos);
  EXPECT_EQ(raised.find("/q/two.pdf"), std::string::npos);

  // Until the batch ends the disk still names the old path of the other source.
  EXPECT_EQ(on_disk().at(kB)[0].path, temp / "p/two.pdf") << "a kill now keeps the committed records";

  EXPECT_EQ(begin_rewrite_batch(*shared, session, "B").error(), "assistant_busy");
  EXPECT_EQ(finish_rewrite_batch(*shared, session, "B").error(), "assistant_busy");
  ASSERT_TRUE(finish_rewrite_batch(*shared, session, "A"));
  const auto after = on_disk();
  EXPECT_EQ(after.at(kA)[0].path, temp / "q/one.pdf");
  EXPECT_EQ(after.at(kA)[0].privacy, Privacy::vault);
  EXPECT_EQ(after.at(kB)[0].path, temp / "q/two.pdf");
  ASSERT_TRUE(begin_rewrite_batch(*shared, session, "B"));
  ASSERT_TRUE(finish_pending_batch(*shared, session));
  ASSERT_TRUE(begin_rewrite_batch(*shared, session, "C")) << "the pending batch was finished";
  ASSERT_TRUE(finish_rewrite_batch(*shared, session, "C"));
}

TEST_F(Rewrites, AFinishWhoseWriteFailsKeepsTheBatchForARetry) {
  record(kA, temp.file("p/one.pdf"), Privacy::private_);
  ASSERT_TRUE(begin_rewrite_batch(*shared, session, "A"));
  ASSERT_TRUE(rewrite_sources(*shared, session, temp / "p", temp / "q"));
  // A folder where the backup must be replaced makes the policy write fail.
  const fs::path backup = policy.native() + ".bak";
  fs::remove(backup);
  temp.file("data/assistant/" + kUser + ".content.json.bak/blocker");
  EXPECT_EQ(finish_rewrite_batch(*shared, session, "A").error(), "file_io");
  EXPECT_EQ(begin_rewrite_batch(*shared, session, "B").error(), "assistant_busy");

  fs::remove_all(backup);
  ASSERT_TRUE(finish_rewrite_batch(*shared, session, "A"));
  EXPECT_EQ(on_disk().at(kA)[0].path, temp / "q/one.pdf");
  ASSERT_TRUE(begin_rewrite_batch(*shared, session, "B"));
  ASSERT_TRUE(finish_rewrite_batch(*shared, session, "B"));
}

// An append cut short at a batch's finish leaves neither a torn line nor a
// damaged account: the next fetch works and a later finish writes the batch.
TEST_F(Rewrites, AFinishCutShortByAFullDiskCanBeRetried) {
  record(kA, temp.file("p/one.pdf"), Privacy::private_);
  ASSERT_TRUE(begin_rewrite_batch(*shared, session, "A"));
  ASSERT_TRUE(rewrite_sources(*shared, session, temp / "p", temp / "q"));
  const std::string before = content_test::read(log);
  {
    const content_test::SizeLimit full(before.size() + 10);
    EXPECT_EQ(finish_rewrite_batch(*shared, session, "A").error(), "file_io");
  }
  EXPECT_EQ(content_test::read(log), before) << "nothing of the failed append stays";
  ASSERT_TRUE(preflight(*shared, session)) << "the account is not taken for damaged";
  ASSERT_TRUE(finish_rewrite_batch(*shared, session, "A"));
  EXPECT_EQ(on_disk().at(kA)[0].path, temp / "q/one.pdf");
}

// A compaction that fails after a durable append is no failure of the
// save: the account stays usable and a later save compacts.
TEST_F(Rewrites, ACompactionRefusedByTheFolderLeavesTheSaveDone) {
  // A log that has grown past the compaction size with old versions of one
  // record, as a policy written by an earlier run leaves it.
  std::string grown;
  for (int i = 0; grown.size() < source_log::kCompactAt; ++i)
    grown += content_test::record_line(kB, 0, Source{"/old/" + std::to_string(i), Privacy::private_, {}, {}});
  const fs::path one = temp.file("p/one.pdf");
  content_test::write(log, grown + content_test::record_line(kA, 0, Source{one.native(), Privacy::private_, {}, {}}));
  for (const fs::path& file : {policy, fs::path(policy.native() + ".bak")})
    content_test::write(file, R"({"roots":[],"sources_version":1})");
  ASSERT_TRUE(begin_rewrite_batch(*shared, session, "A"));
  ASSERT_TRUE(rewrite_sources(*shared, session, temp / "p", temp / "q"));
  {
    const auto refusing = RefusingFolder::make(policy.parent_path());
    if (!refusing) GTEST_SKIP() << "no folder can refuse writes here";
    ASSERT_TRUE(finish_rewrite_batch(*shared, session, "A"));
    EXPECT_GT(fs::file_size(log), source_log::kCompactAt) << "the compaction was refused";
    ASSERT_TRUE(preflight(*shared, session));
  }
  EXPECT_EQ(on_disk().at(kA)[0].path, temp / "q/one.pdf");
  record(kC, temp.file("p/two.pdf"), Privacy::private_);
  EXPECT_LT(fs::file_size(log), source_log::kCompactAt) << "a later save compacts";
  EXPECT_EQ(on_disk().at(kA)[0].path, temp / "q/one.pdf");
  EXPECT_EQ(on_disk().at(kB).size(), 1u);
}

}  // namespace
