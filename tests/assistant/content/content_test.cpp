// The upload journal's hand-over of upload sources, and copy records as
// sources.
#include "assistant/content/content.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assistant/content/content_files.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::content;
using velun_lib::upload_journal::Record;
using velun_lib::upload_journal::VersionIntent;

// Follows upload records from the journal into an account's content policy, and copy records into
// sources. Each test builds records over temporary files, hands them over, then reads the sources
// back through a fresh policy object, so what counts is what reached the disk. The cases settle
// which path, privacy level and identity a source gets, that repeating a hand-over adds nothing,
// and when it is refused. The last tests cover an account marked as unrecorded and the bootstrap
// from a session's copies.
const std::string kUser = "6f1e6a52-8a51-4d4b-9b43-0c1f6c3c9d10";
const std::string kFile = "0b7c3f8e-2d4a-4c55-8e11-5a9b6f0d2e33";
const std::string kOther = "1c8d4f9e-3e5b-4d66-9f22-6b0c7e1f3a44";

Record upload(const std::string& file_id, const std::string& source_path, bool encrypted) {
  Record record;
  record.upload.file_id = file_id;
  record.upload.method = "single";
  record.upload.encrypted = encrypted;
  record.source_path = source_path;
  struct stat status {};
  // The identity is taken only if the file exists; for a missing path the record keeps its default
  // identity fields, which the cases with missing files rely on.
  if (::stat(source_path.c_str(), &status) == 0) {
    record.source_identity.device = std::to_string(status.st_dev);
    record.source_identity.inode = std::to_string(status.st_ino);
  }
  return record;
}

class UploadSources : public ::testing::Test {
 protected:
  velun_test::TempFolder temp;
  fs::path data = temp.folder("data");
  fs::path policy = data / "assistant" / (kUser + ".content.json");

  // An unknown file id gives an empty vector, because the map's operator[] inserts one, so a test
  // can ask for a file that was never recorded.
  std::vector<Source> sources(const std::string& file_id) { return content_test::sources_on_disk(policy)[file_id]; }
  std::expected<bool, std::string> hand_over(const std::vector<Record>& records) {
    return remember_encrypted_uploads(data, kUser, velun_lib::upload_journal::views_of(records));
  }
};

TEST_F(UploadSources, AnEncryptedUploadIsPrivateUnderItsExpandedHomePathOnce) {
  // Makes the temporary folder the home, so that "~" below leads to the file just created.
  velun_test::HomeAt home(temp.path());
  const auto file = temp.file("Documents/a.pdf");
  auto record = upload(kFile, file.native(), true);
  // Set only after upload() has run: stat does not expand "~", so building the record from this
  // path would leave it without an identity.
  record.source_path = "~/Documents/a.pdf";
  auto recorded = hand_over({record});
  ASSERT_TRUE(recorded) << recorded.error();
  // Two things are checked: the call did not fail, and the value it returned is true.
  EXPECT_TRUE(*recorded);
  const auto held = sources(kFile);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].path, file);
  EXPECT_EQ(held[0].privacy, Privacy::private_);
  ASSERT_TRUE(held[0].identity);
  EXPECT_TRUE(held[0].parent_identity);

  // Reopening the journal hands the same record over again: nothing is written.
  const auto log = source_log::path(policy);
  // Log and policy are joined, so a write to either one shows as a difference.
  const auto before = content_test::read(log) + content_test::read(policy);
  ASSERT_TRUE(hand_over({record}));
  EXPECT_EQ(content_test::read(log) + content_test::read(policy), before);
  EXPECT_EQ(sources(kFile).size(), 1u);
}

TEST_F(UploadSources, LevelsFollowEncryptionAndTheVersionIntent) {
  const auto plain = temp.file("a/plain.txt");
  const auto forbidden = temp.file("b/forbidden.txt");
  auto intent = upload(kOther, forbidden.native(), false);
  // The upload itself is unencrypted, so the private level expected below can only come from this
  // intent.
  intent.version_intent = VersionIntent{kOther, kOther, kOther, std::nullopt, false};
  // kUser serves here merely as a third file id, distinct from the two others. The record is
  // encrypted, so it is being queued that keeps it out.
  auto queued = upload(kUser, temp.file("c/queued.txt").native(), true);
  queued.queued = true;
  ASSERT_TRUE(hand_over({upload(kFile, plain.native(), false), intent, queued}));
  ASSERT_EQ(sources(kFile).size(), 1u);
  EXPECT_EQ(sources(kFile)[0].privacy, Privacy::standard);
  ASSERT_EQ(sources(kOther).size(), 1u);
  EXPECT_EQ(sources(kOther)[0].privacy, Privacy::private_);
  EXPECT_TRUE(sources(kUser).empty()) << "a queued record is not handed over";
}

TEST_F(UploadSources, StandardUploadsTouchTheLogAloneOncePerFile) {
  const auto plain = temp.file("a/plain.txt");
  // A batch that names the same upload many times, twice over.
  const std::vector<Record> repeated(20, upload(kFile, plain.native(), false));
  ASSERT_TRUE(hand_over(repeated));
  ASSERT_TRUE(hand_over(repeated));
  EXPECT_TRUE(fs::exists(source_log::path(policy)));
  // A standard source needs no policy file; only an account with something more to keep gets one.
  EXPECT_FALSE(fs::exists(policy));
  ASSERT_EQ(sources(kFile).size(), 1u);
  EXPECT_EQ(sources(kFile)[0].path, plain);
}

// Paths a journal may hold: an absolute path is taken in its canonical form,
// whether or not the file is there yet; a private source that cannot be
// recorded (a relative path, which is never resolved against the working
// folder, text that is not UTF-8, nothing) is refused, so that the upload does
// not go on as if its local copy were protected.
TEST_F(UploadSources, PathsThatCannotBeTakenAsTheyAreAreCanonicalisedOrRefused) {
  const auto existing = temp.file("rel/here.txt");
  // The file exists and would be found from the working folder, so the refusal is about the form
  // of the path, not about a missing file.
  const auto relative = fs::relative(existing, fs::current_path());
  const auto dotted = temp.file("dots/x.txt");
  struct Case {
    std::string name;
    std::string path;
    bool taken;
    fs::path recorded;
  };
  // In the dotted case "dots/./../dots/x.txt" the "." falls away and ".." cancels the first
  // "dots", which leaves dots/x.txt, the path expected as recorded.
  const std::vector<Case> cases = {
      {"relative, existing", relative.native(), false, {}},
      {"relative, missing", "no/such/file.txt", false, {}},
      {"dotted, absolute", (temp.path() / "dots" / "." / ".." / "dots" / "x.txt").native(), true, dotted},
      {"missing, absolute", (temp.path() / "gone" / "y.txt").native(), true, temp.path() / "gone" / "y.txt"},
      {"not UTF-8", (temp.path() / "bad\xff.txt").native(), false, {}},
      {"empty", "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own data folder, since all of them use the same user and file id and
    // would otherwise add to one list.
    velun_test::TempFolder own;
    const auto own_data = own.folder("data");
    // Encrypted, because a refusal matters for private sources: the caller has to learn that the
    // local copy was not recorded.
    auto recorded = remember_encrypted_uploads(own_data, kUser, velun_lib::upload_journal::views_of(std::vector<Record>{upload(kFile, c.path, true)}));
    if (c.taken) {
      ASSERT_TRUE(recorded) << recorded.error();
      EXPECT_TRUE(*recorded);
    } else {
      ASSERT_FALSE(recorded);
      EXPECT_EQ(recorded.error(), "file_io");
    }
    auto held = content_test::sources_on_disk(own_data / "assistant" / (kUser + ".content.json"))[kFile];
    // A refused path must leave nothing behind, so the error alone is not enough.
    ASSERT_EQ(held.size(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_EQ(held[0].path, c.recorded);
    }
  }
}

TEST_F(UploadSources, ABadUserIdIsRefusedAndAnEmptyListIsDone) {
  // The list is empty here too, so the id is judged before the question of whether there is
  // anything to do. It becomes part of a file name, and "../x" would lead out of the folder.
  EXPECT_EQ(remember_encrypted_uploads(data, "../x", {}).error(), "invalid_request");
  EXPECT_EQ(*remember_encrypted_uploads(data, kUser, {}), true);
  // Neither call creates the folder, not even the one that succeeds.
  EXPECT_FALSE(fs::exists(data / "assistant"));
}

TEST_F(UploadSources, AnAccountMarkedUnrecordedReadsAsDamaged) {
  // A sound policy is written first, so the damage reported below comes from the mark and not from
  // the file's bytes.
  ASSERT_TRUE(hand_over({upload(kFile, temp.file("a.txt").native(), true)}));
  mark_unrecorded(data, kUser);
  mark_unrecorded(data, "not-a-user");
  // The mark lives in the registry shared by the whole process. The test therefore takes it out
  // again at the end, or later users of the same path would still see it.
  auto shared = SharedPolicies::shared();
  auto registry = shared->registry().lock();
  ASSERT_TRUE(registry);
  EXPECT_EQ((*registry)->policy_file(policy).error(), "assistant_content_policy_corrupt");
  (*registry)->unrecorded.erase(policy);
}

TEST(Bootstrap, CopyRecordsBecomeSourcesOfUnknownLevelWithTheirStampIdentity) {
  velun_test::TempFolder temp;
  const auto original = temp.file("orig/a.txt");
  struct stat status {};
  ASSERT_EQ(::stat(original.c_str(), &status), 0);
  SessionFacts session;
  // The stamp is text of the form device:inode, built from the same stat result that the inode is
  // compared with below.
  session.copies = {{kFile, original, std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)},
                    {kOther, temp.path() / "missing.txt", "1:2"}};
  Policy policy;
  bootstrap(policy, session);
  ASSERT_EQ(policy.sources[kFile].size(), 1u);
  // A copy record does not tell whether the file was encrypted, so the level stays unset instead
  // of being taken as standard.
  EXPECT_EQ(policy.sources[kFile][0].privacy, std::nullopt);
  EXPECT_EQ(policy.sources[kFile][0].identity->ino, status.st_ino);
  ASSERT_EQ(policy.sources[kOther].size(), 1u);
  // Nothing exists at that path, so device 1 can only have been read from the stamp "1:2".
  EXPECT_EQ(policy.sources[kOther][0].identity->dev, 1u) << "a missing original keeps its recorded identity";
}

}  // namespace
