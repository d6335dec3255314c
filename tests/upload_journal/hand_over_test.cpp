// The journal's hand-over to the content records: refusals at open never
// stop start-up, refusals of a batch still stop the batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/temp_folder.hpp"
#include "upload_journal/crash_ops.hpp"
#include "upload_journal/upload_journal.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::upload_journal;
using upload_journal_test::numbered_id;
using upload_journal_test::running_record;

const std::string kRefused = "6f1e6a52-8a51-4d4b-9b43-0c1f6c3c9d10";
const std::string kDamaged = "0b7c3f8e-2d4a-4c55-8e11-5a9b6f0d2e33";
const std::string kFine = "8e0c2d7a-1b3f-4c55-9d2e-3f4a5b6c7d8e";

std::expected<bool, std::string> accept_all(const fs::path&, std::string_view, RecordViews) {
  return true;
}

// Refuses the first user's records with a passing write failure and the
// second's with a damaged policy.
std::expected<bool, std::string> refuse_some(const fs::path&, std::string_view user, RecordViews) {
  if (user == kRefused) return std::unexpected(std::string("file_io"));
  if (user == kDamaged) return std::unexpected(std::string("assistant_content_policy_corrupt"));
  return true;
}

TEST(JournalHandOver, RefusalsAtOpenMarkTheUserAndStartUpGoesOn) {
  velun_test::TempFolder temp;
  {
    auto journal = UploadJournal::open(temp.path(), accept_all);
    ASSERT_TRUE(journal) << journal.error();
    for (const auto& user : {kRefused, kDamaged, kFine}) {
      const auto record = running_record(numbered_id(user == kFine ? 3 : 1), "/src/a");
      ASSERT_TRUE((*journal)->update(user, record.key(), record));
    }
    // A retired version is handed over at open as well.
    const auto replaced = running_record(numbered_id(1), "/src/b");
    ASSERT_TRUE((*journal)->update(kRefused, replaced.key(), replaced));
  }
  std::multiset<std::string> marked;
  auto reopened = UploadJournal::open(temp.path(), refuse_some, {},
                                      [&](const fs::path& folder, std::string_view user) {
                                        EXPECT_EQ(folder, temp.path());
                                        marked.insert(std::string(user));
                                      });
  ASSERT_TRUE(reopened) << reopened.error();
  ASSERT_FALSE(marked.empty());
  EXPECT_EQ(marked.count(kRefused), marked.size()) << "only the user refused for another reason is marked";
  EXPECT_EQ((*reopened)->list(kRefused)->size(), 1u);

  // A batch the content records refuse is still not written.
  const auto length = (*reopened)->file_len();
  const auto record = running_record(numbered_id(2), "/src/c");
  const auto refused = (*reopened)->update(kRefused, record.key(), record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "file_io");
  EXPECT_EQ((*reopened)->file_len(), length);
  EXPECT_EQ((*reopened)->list(kRefused)->size(), 1u);
}

}  // namespace
