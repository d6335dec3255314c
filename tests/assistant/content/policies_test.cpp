// Loading a policy with its source log, repairing the log, and the registry
// that caches both and checks the files on every fetch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "assistant/content/content.hpp"
#include "assistant/content/content_files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::content;
using source_log::Key;

const char* kCorrupt = "assistant_content_policy_corrupt";
// The exact bytes of a saved policy with nothing in it. The tests compare whole files with this
// string, so key order and the absence of spaces count: a change in how policies are serialised
// must be made here too.
const std::string kEmptyPolicy = R"({"roots":[],"sources_version":1})";

// Both identity fields stay empty, so a result compares equal only to a source that was stored
// with null identities, as inline_source writes them.
Source src(const std::string& path, Level privacy = Privacy::private_) { return Source{path, privacy, {}, {}}; }

using content_test::read;
using content_test::record_line;
using content_test::write;

// The path is pasted in unescaped, so pass one without quotes or backslashes.
std::string inline_source(const std::string& path) {
  return R"({"path":")" + path + R"(","privacy":"private","identity":null,"parent_identity":null})";
}

// The code under test is handed just the policy path and finds the backup and the log by itself,
// so the three names below must follow its naming. temp is declared first because the paths are
// built from it.
class PolicyFilesTest : public ::testing::Test {
 protected:
  velun_test::TempFolder temp;
  fs::path policy = temp / "assistant/u.content.json";
  fs::path backup = temp / "assistant/u.content.json.bak";
  fs::path log_path = temp / "assistant/u.sources.jsonl";
};

TEST_F(PolicyFilesTest, NothingOnDiskGivesAnEmptyPolicyAndWritesAllThreeFiles) {
  auto loaded = source_log::load(policy);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->first, Policy{});
  EXPECT_EQ(read(policy), kEmptyPolicy);
  EXPECT_EQ(read(backup), kEmptyPolicy);
  EXPECT_TRUE(fs::exists(log_path));
  EXPECT_EQ(fs::file_size(log_path), 0u);
}

TEST_F(PolicyFilesTest, LoadTable) {
  const std::string consent = R"({"path":"/docs","identity":"1:2"})";
  const std::string valid = R"({"roots":[)" + consent + R"(],"sources_version":1})";
  // In the byte fields nullopt means the file is not written, while "" writes an empty one; the
  // first case needs that difference, since a policy with sources_version must have a log, even an
  // empty one. An empty error means the load must succeed, and then consents and sources are
  // compared.
  struct Case {
    const char* name;
    std::optional<std::string> policy_bytes, backup_bytes, log_bytes;
    std::string error;
    std::vector<Consent> consents;
    std::map<std::string, std::vector<Source>> sources;
  };
  const Case cases[] = {
      {"invalid policy, valid backup: the backup is used", "{not json", valid, "", "", {{"/docs", "1:2"}}, {}},
      {"both damaged", "{", "[]", std::nullopt, kCorrupt, {}, {}},
      {"only a damaged backup", std::nullopt, "{\"roots\":3}", std::nullopt, kCorrupt, {}, {}},
      {"a consent without identity is damage", R"({"roots":[{"path":"/d"}]})", std::nullopt, std::nullopt, kCorrupt,
       {}, {}},
      {"current layout without its log", valid, std::nullopt, std::nullopt, kCorrupt, {}, {}},
      {"backup of the current layout without the log", std::nullopt, valid, std::nullopt, kCorrupt, {}, {}},
      {"older inline sources move into the log",
       R"({"roots":[],"sources":{"f":[)" + inline_source("/x/a.pdf") + "," + inline_source("/x/b.pdf") + "]}}",
       std::nullopt, std::nullopt, "", {}, {{"f", {src("/x/a.pdf"), src("/x/b.pdf")}}}},
      {"backup's extra inline source of another path is added after P's",
       R"({"roots":[],"sources":{"f":[)" + inline_source("/x/a.pdf") + "]}}",
       R"({"roots":[],"sources":{"f":[)" + inline_source("/x/a.pdf") + "," + inline_source("/x/c.pdf") + "]}}",
       std::nullopt, "", {}, {{"f", {src("/x/a.pdf"), src("/x/c.pdf")}}}},
      {"a bad log line fails the load", valid, std::nullopt, "oops\n", kCorrupt, {}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Clears the files left by the previous case; otherwise a nullopt field would find old bytes
    // and the "without its log" cases would load.
    fs::remove_all(temp / "assistant");
    if (k.policy_bytes) write(policy, *k.policy_bytes);
    if (k.backup_bytes) write(backup, *k.backup_bytes);
    if (k.log_bytes) write(log_path, *k.log_bytes);
    auto loaded = source_log::load(policy);
    if (!k.error.empty()) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), k.error);
      // A damaged policy is never replaced by an empty one.
      if (k.policy_bytes) {
        EXPECT_EQ(read(policy), *k.policy_bytes);
      }
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->first.consents, k.consents);
    EXPECT_EQ(loaded->first.sources, k.sources);
    // Both files now hold the current layout, with no inline sources.
    const auto bytes = *serialise_policy_file(loaded->first);
    EXPECT_EQ(read(policy), bytes);
    EXPECT_EQ(read(backup), bytes);
    // The expected log is derived from the expected sources: file ids in map order, slots counted
    // from 0. The inline case with a.pdf and b.pdf under "f" gives two lines, f/0 and f/1, and a
    // case without sources gives an empty log.
    std::string log_bytes;
    for (const auto& [file_id, list] : k.sources)
      for (std::uint64_t slot = 0; slot < list.size(); ++slot) log_bytes += record_line(file_id, slot, list[slot]);
    EXPECT_EQ(read(log_path), log_bytes);
    // And load again to the same policy.
    auto again = source_log::load(policy);
    // The second load has no inline sources left to read, so equality shows that everything moved
    // into the log can be read back from there.
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->first, loaded->first);
  }
}

// Repair keeps each file id's sources in order of first appearance and counts slots anew. Here f/4
// a.pdf becomes f/0, the second f/4 with a2.pdf becomes f/1, f/7 repeats a.pdf and is dropped, and
// g/2 becomes g/0. The garbage line and the unfinished last line, which has no newline, go as
// well.
TEST_F(PolicyFilesTest, RepairKeepsTheGoodLinesWithSlotsRenumbered) {
  // The policy file is valid, so the failing load below can be blamed on the log alone.
  write(policy, kEmptyPolicy);
  write(log_path, record_line("f", 4, src("/x/a.pdf")) + "garbage\n" + record_line("g", 2, src("/y/b.pdf")) +
                      record_line("f", 4, src("/x/a2.pdf")) + record_line("f", 7, src("/x/a.pdf")) +
                      "{\"file_id\":\"torn");
  ASSERT_EQ(source_log::load(policy).error(), kCorrupt);
  Policy policy_now;
  auto repaired = source_log::repair(policy, policy_now);
  ASSERT_TRUE(repaired) << repaired.error();
  // The key written twice with different paths keeps both; the repeated
  // equal source is kept once.
  EXPECT_EQ(policy_now.sources.at("f"), (std::vector{src("/x/a.pdf"), src("/x/a2.pdf")}));
  EXPECT_EQ(policy_now.sources.at("g"), std::vector{src("/y/b.pdf")});
  EXPECT_EQ(read(log_path), record_line("f", 0, src("/x/a.pdf")) + record_line("f", 1, src("/x/a2.pdf")) +
                                record_line("g", 0, src("/y/b.pdf")));
  // The returned log already counts every byte of the rewritten file as committed, so it agrees
  // with the disk without another load.
  EXPECT_EQ(repaired->committed_length(), fs::file_size(log_path));
  // No identity is passed, so the answer rests on the path: the private source /y/b.pdf protects
  // its neighbours in /y.
  EXPECT_TRUE(repaired->is_protected("/y/other", {}));
  EXPECT_TRUE(source_log::load(policy));
}

// The policy passed in is input as well as output. With no log to read, the source it already
// holds is kept and written as slot 0, and the policy file that did not exist is created next to
// it.
TEST_F(PolicyFilesTest, RepairOfAMissingLogStartsEmpty) {
  Policy policy_now;
  policy_now.sources["f"] = {src("/x/a.pdf")};
  auto repaired = source_log::repair(policy, policy_now);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(read(log_path), record_line("f", 0, src("/x/a.pdf")));
  EXPECT_EQ(read(policy), kEmptyPolicy);
}

// Only a missing log is an empty one: a log that cannot be read is never
// compacted over.
TEST_F(PolicyFilesTest, RepairOfALogThatCannotBeReadFails) {
  // A folder in the log's place exists but cannot be read as a file, which is how this test tells
  // "unreadable" from "missing". The entry inside it shows afterwards that nothing was cleared
  // away.
  fs::create_directories(log_path / "in-the-way");
  Policy policy_now;
  policy_now.sources["f"] = {src("/x/a.pdf")};
  EXPECT_EQ(source_log::repair(policy, policy_now).error(), "file_io");
  EXPECT_TRUE(fs::exists(log_path / "in-the-way"));
}

// --- the registry ----------------------------------------------------------

class RegistryTest : public PolicyFilesTest {
 protected:
  Policies registry;
  // save_file raises this counter on success. It starts at 0, so the tests can compare exact
  // values.
  std::atomic<std::uint64_t> revision{0};
};

TEST_F(RegistryTest, FirstFetchLoadsAndLaterFetchesFollowTheFiles) {
  auto fetched = registry.policy_file(policy);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(read(policy), kEmptyPolicy);
  // get() refers to the registry's cached policy, and save_file takes only a path and writes that
  // cached entry, so an edit made on a copy would not be saved.
  fetched->get().consents.push_back({"/docs", "1:2"});
  ASSERT_TRUE(registry.save_file(policy, revision));
  EXPECT_EQ(revision.load(), 1u);
  EXPECT_EQ(read(backup), read(policy));

  // Another writer appends to the log: the next fetch reads it back.
  std::ofstream(log_path, std::ios::app) << record_line("f", 0, src("/x/a.pdf"));
  // The stream above was a temporary, destroyed at the end of its statement, so the appended line
  // has reached the file before this fetch looks at it.
  fetched = registry.policy_file(policy);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->get().sources.at("f"), std::vector{src("/x/a.pdf")});

  // A policy file turned invalid makes every fetch corrupt, and the cached
  // consents stay.
  write(policy, "{broken");
  EXPECT_EQ(registry.policy_file(policy).error(), kCorrupt);
  // Asked twice on purpose: the first failure must not mark the broken bytes as already checked,
  // or this fetch would be answered from the cache.
  EXPECT_EQ(registry.policy_file(policy).error(), kCorrupt);
  // Looks into the map directly because policy_file gives an error at this point and no policy.
  EXPECT_EQ(registry.policies.at(policy).consents, (std::vector<Consent>{{"/docs", "1:2"}}));
  ASSERT_TRUE(registry.save_file(policy, revision));  // the rewrite mends it
  EXPECT_TRUE(registry.policy_file(policy));

  // A deleted policy file is no error; the next save writes it again.
  fs::remove(policy);
  ASSERT_TRUE(registry.policy_file(policy));
  ASSERT_TRUE(registry.save_file(policy, revision));
  // The file was gone, so these bytes can come only from the cached policy. The source of "f" is
  // absent because sources live in the log.
  EXPECT_EQ(read(policy), R"({"roots":[{"path":"/docs","identity":"1:2"}],"sources_version":1})");
}

// A path must be fetched before it can be saved, and a failed save leaves the revision as it was.
TEST_F(RegistryTest, SavingAnUncachedPathIsFileIo) {
  EXPECT_EQ(registry.save_file(policy, revision).error(), "file_io");
  EXPECT_EQ(revision.load(), 0u);
}

// A lost log is treated more strictly than a lost policy file, which the cache can write again:
// without its log the fetch fails even though the policy was loaded before.
TEST_F(RegistryTest, AVanishedLogIsCorruptForEveryFetch) {
  ASSERT_TRUE(registry.policy_file(policy));
  fs::remove(log_path);
  EXPECT_EQ(registry.policy_file(policy).error(), kCorrupt);
}

TEST_F(RegistryTest, SessionSavesRaiseTheRevisionTwice) {
  // This test uses its own shared registry; the fixture's registry and revision take no part.
  SharedPolicies shared;
  SessionFacts session;
  session.store_path = temp / "assistant/u.json";
  {
    auto guard = shared.registry().lock();
    ASSERT_TRUE(guard);
    // The fetch puts the policy in the cache, which both saves below depend on.
    ASSERT_TRUE(SharedPolicies::policy(**guard, session));
    const auto before = shared.consent_revision().load();
    ASSERT_TRUE(shared.save(**guard, session));
    ASSERT_TRUE(shared.save_revocation(**guard, session));
    // Two saves add 4, so a session save counts twice where a plain save_file above counted once.
    // The starting value is read after the fetch to leave loading out of the sum.
    EXPECT_EQ(shared.consent_revision().load(), before + 4);
  }
  // From here the guard is released, as preflight is given the shared object and not a held
  // registry.
  EXPECT_EQ(policy_path(session.store_path), policy);
  EXPECT_TRUE(preflight(shared, session));
  write(policy, "[]");
  EXPECT_EQ(preflight(shared, session).error(), kCorrupt);
}

// Random sources of one account through saves and restarts, checked
// against a plain model: every identity once recorded as protective stays
// protected wherever its file goes, and the policy's positions stay the
// log's slots. Files are saved over atomically (a new identity at the same
// path), as editors and repeated downloads do.
TEST_F(RegistryTest, SourcesSurviveRestartsAgainstAPlainModel) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing step
  // number comes up again on the next run. Taking the remainder instead of a library distribution
  // keeps the choices equal across standard libraries.
  std::mt19937 random(62);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const fs::path files = fs::canonical(temp.folder("files"));
  const fs::path away = fs::canonical(temp.folder("away"));
  auto live = std::make_unique<Policies>();
  // The model only grows: an identity once added is checked in every later step, also after its
  // file was replaced or moved.
  std::vector<Identity> protective;
  std::map<std::string, bool> strict;  // file id -> once recorded as protective
  int serial = 0;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::string file_id = "f" + std::to_string(pick(3));
    const fs::path path = files / ("n" + std::to_string(pick(3)));
    const auto action = pick(12);
    // Of twelve actions, 0 to 3 save a file, 4 to 8 record one, 9 moves one away, and 10 and 11
    // restart. When the path does not exist, 4 to 9 change nothing, but the checks below still
    // run.
    if (action < 4) {  // a new file saved over the path
      const fs::path made = files / (".saving" + std::to_string(serial++));
      write(made, "x");
      fs::rename(made, path);
    } else if (action < 9 && fs::exists(path)) {  // recorded and written
      const Level level = pick(2) == 0 ? Level(Privacy::standard) : Level(Privacy::private_);
      auto fetched = live->policy_file(policy);
      ASSERT_TRUE(fetched) << fetched.error();
      remember_source(fetched->get(), file_id, path, level);
      ASSERT_TRUE(live->save_file(policy, revision));
      // Protection sticks to the file id. If f1 was recorded as private and a new file at some
      // path is later recorded for f1 as standard, that new file's identity is expected to be
      // protected too.
      if (level != Privacy::standard || strict[file_id]) {
        strict[file_id] = true;
        protective.push_back(*identity_of(path));
      }
    } else if (action == 9 && fs::exists(path)) {  // the user moves the file away
      // A rename keeps the identity and changes the path, so from now on the file can be
      // recognised only by its identity. The serial number keeps names in the folder from
      // colliding.
      fs::rename(path, away / ("m" + std::to_string(serial++)));
    } else if (action >= 10) {  // the application closes and starts again
      // Dropping the registry drops its cache, so the next fetch has to rebuild policy and log
      // from disk.
      live = std::make_unique<Policies>();
    }
    auto fetched = live->policy_file(policy);
    ASSERT_TRUE(fetched) << fetched.error();
    const Policy& now = fetched->get();
    auto logs = live->logs.lock();
    ASSERT_TRUE(logs);
    const auto& log = (*logs)->at(policy);
    // Rebuilds the log's keys from list positions, so a gap, a leftover line or two swapped
    // sources makes the maps differ.
    std::map<Key, Source> positions;
    for (const auto& [id, list] : now.sources)
      for (std::uint64_t slot = 0; slot < list.size(); ++slot) positions.emplace(Key{id, slot}, list[slot]);
    ASSERT_EQ(positions, log.committed()) << "the policy's positions are the log's slots";
    // No source is recorded under the away folder, so the path cannot give the answer. Each
    // identity is passed alone, so one that is found cannot cover for one that was lost.
    for (const auto& identity : protective)
      ASSERT_TRUE(log.is_protected(away / "elsewhere", std::span(&identity, 1))) << identity.ino;
  }
}

}  // namespace
