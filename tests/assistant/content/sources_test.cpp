// Recording content sources in a policy, and which local files the sources
// of every account protect.
#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assistant/content/content.hpp"
#include "assistant/content/content_files.hpp"
#include "assistant/content/volume_identity/volume_identity.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::content;

// Exercises two layers: the functions that write sources into a Policy in memory, and the Policies
// registry that reads saved account files to decide whether a path is protected. The first group
// calls remember_source and remember_recorded_identity on a fresh policy and inspects the entries.
// The second group saves sources with record and asks protected_all through is_protected, so each
// answer rests on a saved policy or its source log. Where identities matter, a file is renamed
// after recording and looked up by its new path, without and then with its identity.
const char* kCorrupt = "assistant_content_policy_corrupt";

class SourcesTest : public ::testing::Test {
 protected:
  velun_test::TempFolder temp;
  Policy policy;
};

TEST_F(SourcesTest, OneSourcePerPathAndFile) {
  const auto a = temp.file("docs/a.pdf", "a");
  const auto b = temp.file("other/a.pdf", "a");
  // The same id, path and level twice must leave one entry; only a different path, as with b
  // below, adds a second one under the id.
  remember_source(policy, "f", a, Privacy::standard);
  remember_source(policy, "f", a, Privacy::standard);
  ASSERT_EQ(policy.sources["f"].size(), 1u);
  remember_source(policy, "f", b, Privacy::standard);
  ASSERT_EQ(policy.sources["f"].size(), 2u);
  const Source& first = policy.sources["f"][0];
  EXPECT_EQ(first.path, a);
  EXPECT_EQ(first.identity, identity_of(a));
  EXPECT_EQ(first.parent_identity, identity_of(temp.path() / "docs"));
  // Two empty identities would compare equal above, so this shows that a real one was read.
  EXPECT_TRUE(first.identity);
}

TEST_F(SourcesTest, TheStrictestLevelEverKnownWins) {
  const auto a = temp.file("a.pdf");
  const auto b = temp.file("b.pdf");
  remember_source(policy, "f", a, Privacy::private_);
  remember_source(policy, "f", a, Privacy::standard);  // never lowered
  remember_source(policy, "f", b, Privacy::standard);  // a new path of a private file is private
  ASSERT_EQ(policy.sources["f"].size(), 2u);
  EXPECT_EQ(policy.sources["f"][0].privacy, Privacy::private_);
  EXPECT_EQ(policy.sources["f"][1].privacy, Privacy::private_);
  // No level means it is not known yet. The later call for the same path fills it in on the
  // existing entry.
  remember_source(policy, "g", a, std::nullopt);
  remember_source(policy, "g", a, Privacy::vault);
  EXPECT_EQ(policy.sources["g"][0].privacy, Privacy::vault);
}

TEST_F(SourcesTest, AMissingFileGainsItsIdentitiesWhenItAppears) {
  // Neither the file nor its folder exists yet, so both identities start empty.
  const fs::path path = temp / "later/a.pdf";
  remember_source(policy, "f", path, Privacy::private_);
  ASSERT_EQ(policy.sources["f"].size(), 1u);
  EXPECT_FALSE(policy.sources["f"][0].identity);
  EXPECT_FALSE(policy.sources["f"][0].parent_identity);
  temp.file("later/a.pdf");
  // Repeating the call after the file appears completes the existing entry instead of adding one;
  // the size check below would otherwise see 2.
  remember_source(policy, "f", path, Privacy::private_);
  ASSERT_EQ(policy.sources["f"].size(), 1u);
  EXPECT_EQ(policy.sources["f"][0].identity, identity_of(path));
  EXPECT_EQ(policy.sources["f"][0].parent_identity, identity_of(temp / "later"));
  EXPECT_TRUE(policy.sources["f"][0].identity);
}

TEST_F(SourcesTest, RecordedIdentities) {
  const auto a = temp.file("a.pdf");
  const auto now = identity_of(a);
  ASSERT_TRUE(now);

  // Attached to the identity-less source at the path, with the volume of the
  // file that is still there.
  remember_source(policy, "f", temp / "gone.pdf", Privacy::private_);
  remember_recorded_identity(policy, "f", temp / "gone.pdf", Privacy::private_, RecordedIdentity{7, 9});
  ASSERT_EQ(policy.sources["f"].size(), 1u);
  // Nothing exists at gone.pdf, so no volume can be read: only the recorded device 7 and inode 9
  // are filled in.
  EXPECT_EQ(policy.sources["f"][0].identity, (Identity{7, 9, std::nullopt, false}));

  // An equal identity adds nothing; another one adds a source with the level
  // as given.
  remember_source(policy, "g", a, Privacy::private_);
  // A recorded identity carries just device and inode, so these two matching the stored source is
  // enough to count as equal.
  remember_recorded_identity(policy, "g", a, Privacy::private_, RecordedIdentity{now->dev, now->ino});
  EXPECT_EQ(policy.sources["g"].size(), 1u);
  // Inode + 1 differs from the file now at the path, so a second source is added. It stays
  // standard although the first one is private, unlike with remember_source, which raises a new
  // path to the level of its file.
  remember_recorded_identity(policy, "g", a, Privacy::standard, RecordedIdentity{now->dev, now->ino + 1});
  ASSERT_EQ(policy.sources["g"].size(), 2u);
  EXPECT_EQ(policy.sources["g"][1].privacy, Privacy::standard);
  // The file at the path has another inode, so its volume is not borrowed for this source.
  EXPECT_EQ(policy.sources["g"][1].identity, (Identity{now->dev, now->ino + 1, std::nullopt, false}));
  remember_recorded_identity(policy, "g", a, Privacy::standard, std::nullopt);
  EXPECT_EQ(policy.sources["g"].size(), 2u);
}

// The accepted form is two decimal numbers with one colon between them, each fitting 64 unsigned
// bits and optionally led by a plus. 18446744073709551615 is the largest such value and passes;
// one more is refused rather than wrapped to 0. Empty halves, a third part, a minus, a leading
// space and hex are refused too.
TEST(RecordedIdentityText, Table) {
  const struct {
    const char* text;
    std::optional<RecordedIdentity> expected;
  } cases[] = {
      {"66307:1234", RecordedIdentity{66307, 1234}},
      {"+1:+2", RecordedIdentity{1, 2}},
      {"18446744073709551615:0", RecordedIdentity{18446744073709551615ULL, 0}},
      {"1:2:3", std::nullopt},
      {"18446744073709551616:1", std::nullopt},
      {"-1:2", std::nullopt},
      {":2", std::nullopt},
      {"1:", std::nullopt},
      {"1", std::nullopt},
      {"+:1", std::nullopt},
      {" 1:2", std::nullopt},
      {"0x1:2", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(parse_recorded_identity(k.text), k.expected) << k.text;
}

// The registry over a folder of account files, as an assistant session sees it.
class ProtectionTest : public ::testing::Test {
 protected:
  velun_test::TempFolder temp;
  // Initialised from temp, and session in turn from this, so the declaration order of these
  // members has to stay.
  fs::path assistant = temp.folder("assistant");
  // The store's name decides which account is the session's own: own.json goes with
  // own.content.json, the file that record("own", ...) saves.
  SessionFacts session = [&] {
    SessionFacts facts;
    facts.store_path = assistant / "own.json";
    return facts;
  }();
  Policies registry;
  std::atomic<std::uint64_t> revision{0};

  // The fetched policy is a reference into the registry, so the change is made there and save_file
  // needs only the path to write it out. A failed ASSERT leaves just this helper, not the calling
  // test.
  void record(const std::string& account, const std::string& file_id, const fs::path& path, Level level) {
    const fs::path policy = assistant / (account + ".content.json");
    auto fetched = registry.policy_file(policy);
    ASSERT_TRUE(fetched) << fetched.error();
    remember_source(fetched->get(), file_id, path, level);
    ASSERT_TRUE(registry.save_file(policy, revision));
  }
  // With no identities given, the path alone decides. An error is reported as a failure here and
  // then returned as false, so an EXPECT_FALSE in a test cannot pass unnoticed on an error.
  bool is_protected(const fs::path& path, std::vector<Identity> identities = {}) {
    auto answer = registry.protected_all(session, path, identities);
    EXPECT_TRUE(answer) << answer.error();
    return answer && *answer;
  }
};

TEST_F(ProtectionTest, AVaultSourceProtectsItsFolderAndSubfoldersNotASibling) {
  record("own", "f", temp.file("x/secret.pdf"), Privacy::vault);
  EXPECT_TRUE(is_protected(temp / "x/next.pdf"));
  EXPECT_TRUE(is_protected(temp / "x/deeper/more.pdf"));
  EXPECT_FALSE(is_protected(temp / "y/next.pdf"));
  // The name xy begins with the text x but is another folder, so paths must be compared by whole
  // components.
  EXPECT_FALSE(is_protected(temp / "xy/next.pdf"));
}

TEST_F(ProtectionTest, StandardProtectsNothingUnknownLikePrivate) {
  record("own", "s", temp.file("s/a.pdf"), Privacy::standard);
  record("own", "u", temp.file("u/a.pdf"), std::nullopt);
  // Even the recorded file itself is unprotected at this level, while a source without a level
  // covers its whole folder, as the next line shows.
  EXPECT_FALSE(is_protected(temp / "s/a.pdf"));
  EXPECT_TRUE(is_protected(temp / "u/b.pdf"));
}

TEST_F(ProtectionTest, AnotherAccountsSourcesProtectToo) {
  record("other", "f", temp.file("o/a.pdf"), Privacy::private_);
  EXPECT_TRUE(is_protected(temp / "o/b.pdf"));
}

TEST_F(ProtectionTest, AnotherAccountsDamagedPolicyWithAReadableLogDoesNotBlock) {
  record("other", "f", temp.file("o/a.pdf"), Privacy::private_);
  Policies fresh;  // a later start: nothing cached
  // With the policy and its backup both unreadable, other.sources.jsonl is what is left to answer
  // from.
  content_test::write(assistant / "other.content.json", "{damaged");
  content_test::write(assistant / "other.content.json.bak", "{damaged");
  auto answer = fresh.protected_all(session, temp / "o/b.pdf", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(*answer);
  // A folder without sources is still answered with false, so the log is really used and damage
  // does not simply protect everything.
  answer = fresh.protected_all(session, temp / "p/b.pdf", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer);

  // Without its log the damage blocks.
  fs::remove(assistant / "other.sources.jsonl");
  // The previous registry has already answered from the log; a new one has to start from what is
  // on disk.
  Policies later;
  EXPECT_EQ(later.protected_all(session, temp / "p/b.pdf", {}).error(), kCorrupt);
}

TEST_F(ProtectionTest, TheOwnDamagedPolicyBlocks) {
  record("own", "f", temp.file("o/a.pdf"), Privacy::private_);
  // This is valid JSON but not an object, and counts as corrupt. The registry already held the
  // policy from record, so the error also shows that a changed file is noticed. Unlike with
  // another account, the log does not stand in for it.
  content_test::write(assistant / "own.content.json", "[]");
  EXPECT_EQ(registry.protected_all(session, temp / "p/b.pdf", {}).error(), kCorrupt);
}

// On a volume without a UUID the device and inode find a protected file
// that moved to another folder.
TEST_F(ProtectionTest, AMovedFileIsFoundByItsIdentity) {
  const auto file = temp.file("x/secret.pdf");
  record("own", "f", file, Privacy::private_);
  fs::create_directories(temp / "elsewhere");
  // A rename within one volume keeps the inode, which is what the identity lookup depends on.
  fs::rename(file, temp / "elsewhere/renamed.pdf");
  const auto moved = identity_of(temp / "elsewhere/renamed.pdf");
  ASSERT_TRUE(moved);
  // A volume that has a UUID but keeps no lasting inode numbers is matched by path only, so the
  // last expectation could not hold there.
  if (moved->volume && !moved->persistent) GTEST_SKIP() << "the test folder's volume keeps no identities";
  EXPECT_FALSE(is_protected(temp / "elsewhere/renamed.pdf"));
  EXPECT_TRUE(is_protected(temp / "elsewhere/renamed.pdf", {*moved}));
}

// tmpfs keeps no inode numbers across mounts: a moved file there is no
// longer found, only the path protects.
TEST_F(ProtectionTest, OnTmpfsOnlyThePathProtects) {
  struct statfs system {};
  if (::statfs("/dev/shm", &system) != 0 || system.f_type != 0x01021994) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const auto volume = volume_identity::volume(fs::path("/dev/shm"));
  // Without a UUID the device and inode would be compared instead, and the moved file would be
  // found.
  if (!volume.uuid) GTEST_SKIP() << "this kernel gives tmpfs no UUID";
  EXPECT_FALSE(volume.persistent);
  // mkdtemp overwrites the X characters in place, so the text must be writable and the path is
  // taken from it only afterwards.
  std::string pattern = "/dev/shm/velun-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path shm = pattern;
  // Used as a scope guard: it points at a local variable, and its deleter removes the folder
  // rather than freeing memory. It also runs when an ASSERT returns early. The error_code overload
  // keeps a failed removal from throwing inside the deleter.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removed(&shm, [](const fs::path* folder) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
  });
  content_test::write(shm / "x/secret.pdf", "s");
  record("own", "f", shm / "x/secret.pdf", Privacy::private_);
  fs::create_directories(shm / "y");
  fs::rename(shm / "x/secret.pdf", shm / "y/secret.pdf");
  const auto moved = identity_of(shm / "y/secret.pdf");
  EXPECT_TRUE(is_protected(shm / "x/other.pdf"));
  ASSERT_TRUE(moved);
  // The inode is the one that was recorded, yet it does not count because the volume is not
  // persistent.
  EXPECT_FALSE(is_protected(shm / "y/secret.pdf", {*moved}));
}

// ext4 keeps its inode numbers and is known by its UUID: a protected file
// renamed into another folder is still found by (volume, inode), also when
// the device number differs (another mount of the same volume). The image
// is loop-mounted in a private mount namespace.
TEST(ProtectionOnExt4, AMovedFileIsFoundByVolumeAndInode) {
  // The filter names the fixture below, so both must be renamed together.
  VELUN_RUN_IN_MOUNT_NAMESPACE("ProtectionOnExt4Child.*");
}

// Has its own name so that the filter selects just the mount test, while record and is_protected
// are inherited.
class ProtectionOnExt4Child : public ProtectionTest {};

TEST_F(ProtectionOnExt4Child, MovedFile) {
  // Empty in an ordinary run of the test program, where this test skips itself.
  const auto child = velun_test::mount_child();
  if (!child) GTEST_SKIP() << "runs inside ProtectionOnExt4 only";
  const fs::path work = *child;
  // GTEST_SKIP returns only from the function it stands in, so this lambda passes on the reason
  // and each caller skips for itself.
  const auto skip = [&](const std::string& reason) { velun_test::skip_mount_child(work, reason); };
  const fs::path image = work / "volume.ext4";
  const fs::path mount = work / "mnt";
  fs::create_directories(mount);
  const auto quiet = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
  if (!quiet("truncate -s 16M '" + image.string() + "' && mkfs.ext4 -q '" + image.string() + "'")) {
    skip("mkfs.ext4 cannot make an image here");
    GTEST_SKIP();
  }
  if (!quiet("mount -o loop '" + image.string() + "' '" + mount.string() + "'")) {
    skip("no loop device may be mounted here");
    GTEST_SKIP();
  }
  // Created only once the mount has succeeded, so a skipped run never tries to unmount. It is
  // declared after mount, whose address it holds, and so is destroyed before it.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmounted(&mount, [](const fs::path* folder) {
    (void)std::system(("umount '" + folder->string() + "' >/dev/null 2>&1").c_str());
  });
  const auto volume = volume_identity::volume(mount);
  ASSERT_TRUE(volume.uuid) << "an ext4 volume has a UUID";
  EXPECT_TRUE(volume.persistent);

  content_test::write(mount / "x/secret.pdf", "s");
  record("own", "f", mount / "x/secret.pdf", Privacy::private_);
  fs::create_directories(mount / "y");
  fs::rename(mount / "x/secret.pdf", mount / "y/renamed.pdf");
  const auto moved = identity_of(mount / "y/renamed.pdf");
  ASSERT_TRUE(moved);
  ASSERT_TRUE(moved->volume);
  EXPECT_FALSE(is_protected(mount / "y/renamed.pdf")) << "the path alone does not protect it";
  EXPECT_TRUE(is_protected(mount / "y/renamed.pdf", {*moved}));
  // Only the device number changes; volume and inode stay. A comparison by device and inode would
  // miss this file.
  Identity remounted = *moved;
  remounted.dev += 1;
  EXPECT_TRUE(is_protected(mount / "y/renamed.pdf", {remounted})) << "found by the volume's UUID";
}

TEST_F(ProtectionTest, SourceKeysAreThoseAtOrUnderThePath) {
  SharedPolicies shared;
  {
    auto guard = shared.registry().lock();
    ASSERT_TRUE(guard);
    auto fetched = (*guard)->policy_file(policy_path(session.store_path));
    ASSERT_TRUE(fetched);
    remember_source(fetched->get(), "f", temp / "a/one.pdf", Privacy::private_);
    remember_source(fetched->get(), "g", temp / "a/b/two.pdf", Privacy::private_);
    // Shares the text prefix a with the folder asked for but lies outside it, so h must be missing
    // from the keys. None of the three files exists; their paths alone decide.
    remember_source(fetched->get(), "h", temp / "ab/three.pdf", Privacy::private_);
    ASSERT_TRUE((*guard)->save_file(policy_path(session.store_path), revision));
  }
  auto keys = source_keys(shared, session, temp / "a");
  ASSERT_TRUE(keys) << keys.error();
  // The vector comparison depends on order, so the keys are sorted first.
  std::sort(keys->begin(), keys->end());
  EXPECT_EQ(*keys, (std::vector<source_log::Key>{{"f", 0}, {"g", 0}}));
  content_test::write(assistant / "own.content.json", "[]");
  EXPECT_EQ(source_keys(shared, session, temp / "a").error(), kCorrupt);
}

}  // namespace
