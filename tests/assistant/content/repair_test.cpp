// Rebuilding account sources after damage, and raising the sources of
// files whose cloud folder becomes private.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assistant/content/content.hpp"
#include "assistant/content/content_files.hpp"
#include "support/temp_folder.hpp"
#include "uuid/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::content;
using velun_lib::upload_journal::Record;

// The first two name accounts and the last two name files. All must be well-formed UUIDs, as other
// strings are skipped in the listing or refused as arguments.
const std::string kOwn = "6f1e6a52-8a51-4d4b-9b43-0c1f6c3c9d10";
const std::string kSecond = "8e0c2d7a-1b3f-4c55-9d2e-3f4a5b6c7d8e";
const std::string kA = "0b7c3f8e-2d4a-4c55-8e11-5a9b6f0d2e33";
const std::string kB = "1c8d4f9e-3e5b-4d66-9f22-6b0c7e1f3a44";

std::string inline_source(const std::string& path, const std::string& privacy) {
  return R"({"path":")" + path + R"(","privacy":")" + privacy + R"(","identity":null,"parent_identity":null})";
}

class Repair : public ::testing::Test {
 protected:
  velun_test::TempFolder temp;
  fs::path data = temp.folder("data");
  fs::path folder = temp.folder("data/assistant");
  std::shared_ptr<SharedPolicies> shared = SharedPolicies::shared();

  SessionFacts account(const std::string& user) {
    SessionFacts facts;
    facts.store_path = folder / (user + ".json");
    return facts;
  }
  fs::path policy(const std::string& user) { return folder / (user + ".content.json"); }
  std::map<std::string, std::vector<Source>> on_disk(const std::string& user) {
    return content_test::sources_on_disk(policy(user));
  }
  // Holds the registry lock for the whole call, so a test must release its own guard before
  // calling this or protect.
  std::expected<void, std::string> repair(const std::string& user, std::span<const Record> records, bool own) {
    auto registry = shared->registry().lock();
    if (!registry) return std::unexpected(std::string("poisoned"));
    return repair_account_sources(**registry, shared->consent_revision(), account(user), records, own);
  }
  std::expected<void, std::string> protect(std::span<const std::string> ids, Privacy level,
                                           const std::string& user = kOwn) {
    auto registry = shared->registry().lock();
    if (!registry) return std::unexpected(std::string("poisoned"));
    return protect_account_sources(**registry, shared->consent_revision(), data, user, ids, level);
  }
};

// The second account has a policy and a log but no .json file, and the own account has nothing on
// disk at all, yet both are listed by the .json path they would have. Names that are not UUIDs are
// passed over, and the result is in path order.
TEST_F(Repair, EveryAccountWithAFileInTheFolderIsListed) {
  content_test::write(policy(kSecond), R"({"roots":[],"sources_version":1})");
  content_test::write(source_log::path(policy(kSecond)), "");
  content_test::write(folder / "notes.txt", "");
  content_test::write(folder / "not-a-uuid.json", "");
  auto listed = account_journals(account(kOwn));
  ASSERT_TRUE(listed) << listed.error();
  std::vector<fs::path> expected{folder / (kOwn + ".json"), folder / (kSecond + ".json")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*listed, expected);
  EXPECT_EQ(account_journals(SessionFacts{}).error(), "file_io");
}

// The policy file is intact, so its bytes must come through unchanged while the log loses just its
// damaged line. No upload records are passed, so the source that remains can come only from the
// log.
TEST_F(Repair, ASecondAccountWithOnlyItsPolicyAndLogIsRebuiltAndItsPolicyKept) {
  const std::string policy_bytes = R"({"roots":[],"sources_version":1})";
  content_test::write(policy(kSecond), policy_bytes);
  const auto kept = temp.file("docs/kept.pdf");
  content_test::write(source_log::path(policy(kSecond)),
                      content_test::record_line(kA, 0, Source{kept, Privacy::private_, {}, {}}) + "damaged\n");
  ASSERT_TRUE(repair(kSecond, {}, false));
  EXPECT_EQ(content_test::read(policy(kSecond)), policy_bytes);
  const auto sources = on_disk(kSecond);
  ASSERT_EQ(sources.at(kA).size(), 1u);
  EXPECT_EQ(sources.at(kA)[0].path, kept);
}

TEST_F(Repair, TheOwnDamagedPolicyRecoversInlineSourcesOfItsBackupAndTheUploads) {
  content_test::write(policy(kOwn), "{damaged");
  // The backup carries a consent and a vault source. The repair is expected to take over the
  // source and leave the consent behind.
  content_test::write(policy(kOwn).native() + ".bak",
                      R"({"roots":[{"path":"/docs","identity":"1:2"}],"sources":{")" + kA + R"(":[)" +
                          inline_source("/old/a.pdf", "vault") + "]}}");
  Record upload;
  upload.upload.file_id = kB;
  upload.upload.encrypted = true;
  upload.source_path = temp.file("up/b.pdf").native();
  Record queued = upload;
  // Same upload, but still queued and under kA. If it were counted, kA would end with two sources
  // instead of the one from the backup.
  queued.queued = true;
  queued.upload.file_id = kA;
  mark_unrecorded(data, kOwn);
  {
    // Makes sure the account really is corrupt before the repair. The inner block frees the lock,
    // which repair takes again.
    auto registry = shared->registry().lock();
    ASSERT_EQ((*registry)->policy_file(policy(kOwn)).error(), "assistant_content_policy_corrupt");
  }
  const std::vector<Record> records{upload, queued};
  ASSERT_TRUE(repair(kOwn, records, true));

  const auto sources = on_disk(kOwn);
  ASSERT_EQ(sources.at(kA).size(), 1u) << "a queued record is no source";
  EXPECT_EQ(sources.at(kA)[0].path, "/old/a.pdf");
  EXPECT_EQ(sources.at(kA)[0].privacy, Privacy::vault);
  // The upload record has no privacy level, only the encrypted flag, and the rebuilt source is
  // private.
  EXPECT_EQ(sources.at(kB).at(0).privacy, Privacy::private_);
  auto registry = shared->registry().lock();
  auto cached = (*registry)->policy_file(policy(kOwn));
  ASSERT_TRUE(cached) << "the mark of lost uploads is cleared by the repair";
  EXPECT_TRUE(cached->get().consents.empty()) << "consents are not taken from damaged files";
}

TEST_F(Repair, ProtectionRaisesButNeverLowersVault) {
  {
    // One source starts at vault and one at private, so a single call shows both directions:
    // asking for private leaves kA at vault, and asking for vault then raises kB.
    auto registry = shared->registry().lock();
    auto held = (*registry)->policy_file(policy(kOwn));
    ASSERT_TRUE(held);
    remember_source(held->get(), kA, temp.file("a.pdf"), Privacy::vault);
    remember_source(held->get(), kB, temp.file("b.pdf"), Privacy::private_);
    ASSERT_TRUE((*registry)->save_file(policy(kOwn), shared->consent_revision()));
  }
  const std::vector<std::string> both{kA, kB};
  ASSERT_TRUE(protect(both, Privacy::private_));
  EXPECT_EQ(on_disk(kOwn).at(kA)[0].privacy, Privacy::vault);
  ASSERT_TRUE(protect(both, Privacy::vault));
  EXPECT_EQ(on_disk(kOwn).at(kB)[0].privacy, Privacy::vault);

  // Unknown file ids change nothing and write nothing.
  const auto log = content_test::read(source_log::path(policy(kOwn)));
  const std::vector<std::string> unknown{"2d9e5a0f-4f6c-4e77-8a33-7c1d8f2a4b55"};
  ASSERT_TRUE(protect(unknown, Privacy::vault));
  EXPECT_EQ(content_test::read(source_log::path(policy(kOwn))), log);
}

TEST_F(Repair, ProtectionRefusesBadArguments) {
  const std::vector<std::string> one{kA};
  // Repeated ids count one by one towards the limit. A list of exactly the maximum passes, and
  // since kA has no source here it changes nothing; one more entry is refused.
  std::vector<std::string> limit(kMaxProtectedFiles, kA);
  ASSERT_TRUE(protect(limit, Privacy::private_));
  limit.push_back(kA);
  EXPECT_EQ(protect(limit, Privacy::private_).error(), "invalid_request");
  // Standard is not a level of protection, so it cannot be asked for here.
  EXPECT_EQ(protect(one, Privacy::standard).error(), "invalid_request");
  // The user id becomes part of a file name, and this one would lead out of the account folder.
  EXPECT_EQ(protect(one, Privacy::vault, "../x").error(), "invalid_request");
  // One malformed id refuses the whole call, even next to a valid one.
  const std::vector<std::string> bad{kA, "not-a-file-id"};
  EXPECT_EQ(protect(bad, Privacy::vault).error(), "invalid_request");
}

}  // namespace
