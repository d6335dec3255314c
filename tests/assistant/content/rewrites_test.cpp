// Sources following moves, and rewrite batches that write a plan's moves at
// once.
#include <gtest/gtest.h>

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

}  // namespace
