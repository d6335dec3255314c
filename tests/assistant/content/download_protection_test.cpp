// Downloads recorded as sources: unencrypted ones in the log alone,
// encrypted ones through the whole policy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assistant/content/content.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::content;

// Records downloads for one account and reads the sources back from disk to see what was kept. A
// source is added per file id and path, and the file's privacy carries over to its later
// downloads. The remaining tests cover refusals, for a malformed user id and for a policy that
// cannot be read.
const std::string kUser = "8e0c2d7a-1b3f-4c55-9d2e-3f4a5b6c7d8e";

class DownloadProtectionTest : public ::testing::Test {
 protected:
  velun_test::TempFolder temp;
  fs::path data = temp.folder("data");
  fs::path policy = data / "assistant" / (kUser + ".content.json");

  // The account's sources as a later start reads them from disk.
  std::vector<Source> sources(const std::string& file_id) {
    // A new Policies object has nothing cached, so it has to read the files.
    Policies fresh;
    auto read = fresh.policy_file(policy);
    EXPECT_TRUE(read) << read.error();
    // EXPECT_TRUE lets the function go on, and ASSERT_TRUE cannot be used where a value is
    // returned, so this keeps the error case from being dereferenced.
    if (!read) return {};
    return read->get().sources[file_id];
  }
};

TEST_F(DownloadProtectionTest, SamePathOnceSecondPathTwice) {
  const auto first = temp.file("Downloads/a.pdf");
  const auto second = temp.file("Elsewhere/a.pdf");
  auto recorded = protect_download(data, kUser, "f", first, false);
  ASSERT_TRUE(recorded) << recorded.error();
  // A new account has no log yet: its first unencrypted download makes one.
  EXPECT_TRUE(*recorded);
  ASSERT_TRUE(protect_download(data, kUser, "f", first, false));
  EXPECT_EQ(sources("f").size(), 1u);
  ASSERT_TRUE(protect_download(data, kUser, "f", second, false));
  const auto both = sources("f");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].path, first);
  // Sources keep the order in which they were recorded, which the two indexes rely on.
  EXPECT_EQ(both[1].path, second);
  EXPECT_EQ(both[0].privacy, Privacy::standard);
}

TEST_F(DownloadProtectionTest, AnEncryptedFileStaysPrivateForLaterPlainDownloads) {
  ASSERT_TRUE(protect_download(data, kUser, "f", temp.file("Downloads/a.pdf"), true));
  ASSERT_TRUE(protect_download(data, kUser, "f", temp.file("Other/a.pdf"), false));
  const auto both = sources("f");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].privacy, Privacy::private_);
  // This download was passed as unencrypted. The level follows the file id "f", already private,
  // and not the flag of the single call.
  EXPECT_EQ(both[1].privacy, Privacy::private_);
  EXPECT_TRUE(both[0].identity);
}

TEST_F(DownloadProtectionTest, RefusesAUserIdThatIsNoUuid) {
  EXPECT_EQ(protect_download(data, "user", "f", temp.file("a.pdf"), false).error(), "invalid_request");
  EXPECT_EQ(protect_download(data, "../x", "f", temp.file("a.pdf"), true).error(), "invalid_request");
  EXPECT_FALSE(fs::exists(data / "assistant"));
}

TEST_F(DownloadProtectionTest, ADamagedPolicyRefusesAnEncryptedDownload) {
  // Comes first because it creates the folder: an ofstream does not make missing folders, so the
  // damage below could not be written.
  ASSERT_TRUE(protect_download(data, kUser, "f", temp.file("a.pdf"), true));
  std::ofstream(policy, std::ios::trunc) << "[]";
  // The .bak file is spoiled as well, so neither file holds a usable policy. "[]" is valid JSON
  // but an array, where a policy is an object.
  std::ofstream(fs::path(policy.native() + ".bak"), std::ios::trunc) << "[]";
  // A different file id is refused too: the damage stops encrypted downloads for the account, not
  // just for the file recorded before.
  EXPECT_EQ(protect_download(data, kUser, "g", temp.file("b.pdf"), true).error(),
            "assistant_content_policy_corrupt");
}

}  // namespace
