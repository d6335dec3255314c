// Opening, recovering and closing the session through the disk-work shape.
#include "assistant/opening.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assistant/persistence.hpp"
#include "support/assistant_work.hpp"
#include "support/temp_folder.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;

// Must be a well-formed UUID, because open_session refuses other text. It also names the store and
// the content policy files under data/assistant.
constexpr const char* kUser = "0b6f4f4e-58c4-4b43-9f1e-6f3c2a1d9e77";

using velun_test::answer;
using velun_test::HomeAt;
using velun_test::ThreadWorkers;

// Runs the session functions against a temporary home and data folder. Each helper turns one
// callback reply into text, either JSON or an error code, so a test can compare both in the same
// way.
class Opening : public ::testing::Test {
 protected:
  // Every job ends while the assistant and its folders are still there.
  ~Opening() override { workers->join(); }
  // The members are already initialized when this body runs, so home exists. The symlink and the
  // Library folder are there to be offered as roots that an opening must drop.
  Opening() {
    temp.folder("home/Documents");
    temp.folder("home/Library/Preferences");
    fs::create_directory_symlink(home / "Documents", home / "Linked");
  }
  std::string open() {
    return answer([&](Reply reply) { open_session(assistant, workers, kUser, data, std::move(reply)); });
  }
  // Tests that expect the disk to stay claimed pass short waits; the others use the defaults.
  std::string close(CloseWait wait = {}) {
    return answer([&](Reply reply) { close_session(assistant, workers, wait, std::move(reply)); });
  }
  std::string recover() {
    return answer([&](Reply reply) { recover_session(assistant, workers, kUser, data, std::move(reply)); });
  }
  // A saved store, as a previous session left it.
  void stored(const Store& store) { ASSERT_TRUE(velun_test::save_store(store_path, store)); }
  // Dereferences the load without checking it, so call it only where the store file must be
  // readable.
  Store on_disk() { return *persistence::load(store_path, true); }

  velun_test::TempFolder temp;
  // Members initialize in the order they are declared: HomeAt needs this path, and store_path
  // needs data. Canonical, so that a symlink above the temporary folder cannot make equal paths
  // compare as different.
  fs::path home = fs::canonical(temp.folder("home"));
  HomeAt at{home};
  fs::path data = temp.folder("data");
  fs::path store_path = data / "assistant" / (std::string(kUser) + ".json");
  Assistant assistant{content::SharedPolicies::shared()};
  std::shared_ptr<ThreadWorkers> workers = std::make_shared<ThreadWorkers>();
};

TEST_F(Opening, RefusesAUserIdThatIsNoUuidBeforeAnything) {
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  EXPECT_EQ(answer([&](Reply r) { open_session(assistant, workers, "../escape", data, std::move(r)); }),
            "invalid_request");
  // The run can still get a ticket, so the refusal came before the step that stops activities.
  EXPECT_TRUE(assistant.ticket_for("run"));
  EXPECT_TRUE(fs::is_empty(data));
  // The data folder can arrive as an error instead of a path, and that error becomes the reply.
  EXPECT_EQ(answer([&](Reply r) { open_session(assistant, workers, kUser, std::unexpected("file_io"), std::move(r)); }),
            "file_io");
}

TEST_F(Opening, AHeldDiskIsBusyButEveryTicketIsStopped) {
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  const auto ticket = assistant.ticket_for("run");
  ASSERT_TRUE(ticket);
  // The claim lives until the end of the test, so both the opening and the recovery meet a disk
  // that is taken.
  auto claim = assistant.claim_disk();
  ASSERT_TRUE(claim);
  EXPECT_EQ(open(), "assistant_disk_busy");
  // Tickets are stopped even though the opening itself is refused, so earlier work does not carry
  // on after a failed attempt.
  EXPECT_TRUE(ticket->stopped());
  EXPECT_EQ(recover(), "assistant_disk_busy");
}

TEST_F(Opening, RepairsWholeMacDropsBadRootsAndSaves) {
  Store store;
  // The flag is set while whole_roots stays empty; opening repairs this by adding the home folder
  // as a whole root.
  store.whole_mac = true;
  // Only Documents survives: the others are a symlink, a folder inside Library and a path that
  // does not exist.
  store.roots = {home / "Documents", home / "Linked", home / "Library/Preferences", home / "Missing"};
  store.copy_journal = {CopyRecord{"f", (home / "Documents/a").string(), "a", std::nullopt, std::nullopt, std::nullopt}};
  stored(store);
  testing::internal::CaptureStderr();
  const auto roots = open();
  const std::string lines = testing::internal::GetCapturedStderr();
  // The reply lists the ordinary roots first and the whole roots after them.
  EXPECT_EQ(roots, nlohmann::json::array({(home / "Documents").string(), home.string()}).dump());
  EXPECT_NE(lines.find("Cofnięto dawną zgodę Asystenta: assistant_path_denied\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("[WARN]"), std::string::npos);
  const Store saved = on_disk();
  EXPECT_EQ(saved.roots, std::vector<fs::path>{home / "Documents"});
  EXPECT_EQ(saved.whole_roots, std::vector<fs::path>{home});
  EXPECT_EQ(saved.copy_journal.size(), 1u);
  // The first star unwraps the result of locking, the second reaches the session slot, which is
  // empty while no session is open. The guard is local, so it is gone before the fixture joins the
  // workers.
  auto guard = assistant.session()->lock();
  ASSERT_TRUE(**guard);
  EXPECT_EQ((**guard)->store.roots, saved.roots);
  // 36 is the length of a UUID written as text with its hyphens.
  EXPECT_EQ((**guard)->instance.size(), 36u);
}

TEST_F(Opening, AnUnchangedOpeningWritesNothing) {
  Store store;
  store.roots = {home / "Documents"};
  stored(store);
  struct stat before {};
  ASSERT_EQ(::stat(store_path.c_str(), &before), 0);
  EXPECT_EQ(open(), nlohmann::json::array({(home / "Documents").string()}).dump());
  struct stat after {};
  ASSERT_EQ(::stat(store_path.c_str(), &after), 0);
  // The same inode means the file was not replaced, and the missing backup means that no save set
  // an earlier version aside.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(fs::exists(persistence::backup(store_path)));
}

TEST_F(Opening, ADamagedStoreIsReportedAndInstallsNothing) {
  stored(Store{});
  // Opening the stream truncates the file, and the temporary closes at the end of the statement,
  // so the damage is on disk before open() reads it.
  std::ofstream(store_path) << "{";
  EXPECT_EQ(open(), "assistant_journal_corrupt");
  EXPECT_FALSE(**assistant.session()->lock());
}

TEST_F(Opening, ClosingWithoutASessionRepliesNull) { EXPECT_EQ(close(), "null"); }

TEST_F(Opening, ClosingPrunesGrantsAndKeepsCopyRecords) {
  Store store;
  store.roots = {home / "Documents"};
  store.whole_mac = true;
  store.whole_roots = {home};
  store.copy_journal = {CopyRecord{"f", "/p", "n", std::nullopt, std::nullopt, std::nullopt}};
  stored(store);
  // A successful reply is a JSON array and starts with '[', while the assistant_ error codes start
  // with 'a'.
  ASSERT_NE(open().front(), 'a');
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  EXPECT_EQ(close(), "null");
  EXPECT_FALSE(**assistant.session()->lock());
  EXPECT_FALSE(assistant.busy());
  // After closing, the same run cannot be started again until something opens the assistant anew.
  EXPECT_EQ(assistant.set_activity(true, "run").error(), "assistant_stopped");
  const Store saved = on_disk();
  EXPECT_TRUE(saved.roots.empty());
  EXPECT_TRUE(saved.whole_roots.empty());
  EXPECT_FALSE(saved.whole_mac);
  EXPECT_EQ(saved.copy_journal.size(), 1u);
  // The iterator needs an lvalue stream, which dereferencing the unique_ptr gives. The stream
  // lives until the whole expression ends, long enough to read all of it.
  auto backup = persistence::parse_store(std::string(std::istreambuf_iterator<char>(
      *std::make_unique<std::ifstream>(persistence::backup(store_path))), {}));
  ASSERT_TRUE(backup);
  // The backup is pruned too; otherwise falling back to it would bring the withdrawn grants back.
  EXPECT_TRUE(backup->roots.empty());
}

TEST_F(Opening, OpeningWritesTheContentPolicyAndClosingForgetsEveryConsent) {
  Store store;
  store.roots = {home / "Documents"};
  stored(store);
  const fs::path policy = data / "assistant" / (std::string(kUser) + ".content.json");
  const auto text = [&] { return std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(policy)), {}); };
  ASSERT_NE(open().front(), 'a');
  // Opening creates the policy file with no consents. The last check expects the same text, so
  // closing must return the file to this state.
  EXPECT_EQ(text(), R"({"roots":[],"sources_version":1})");
  {
    // The block ends the registry lock before close() runs, which has to change the same policy.
    auto registry = assistant.policies()->registry().lock();
    ASSERT_TRUE(registry);
    auto held = (*registry)->policy_file(policy);
    ASSERT_TRUE(held);
    held->get().consents.push_back({(home / "Documents").string(), "1:2"});
    ASSERT_TRUE((*registry)->save_file(policy, assistant.policies()->consent_revision()));
  }
  // Shows that the consent really reached the disk, so its absence after closing is not an
  // accident.
  ASSERT_NE(text().find("Documents"), std::string::npos);
  EXPECT_EQ(close(), "null");
  EXPECT_EQ(text(), R"({"roots":[],"sources_version":1})");
}

TEST_F(Opening, ADamagedContentPolicyDoesNotKeepTheAssistantClosed) {
  Store store;
  store.roots = {home / "Documents"};
  stored(store);
  std::ofstream(data / "assistant" / (std::string(kUser) + ".content.json")) << "{damaged";
  EXPECT_EQ(open(), nlohmann::json::array({(home / "Documents").string()}).dump());
  EXPECT_TRUE(**assistant.session()->lock());
  // Closing reports what kept it from forgetting the consents, and still prunes.
  EXPECT_EQ(close(), "assistant_content_policy_corrupt");
  EXPECT_TRUE(on_disk().roots.empty());
}

TEST_F(Opening, ClosingGivesUpOnAStuckBodyAndKeepsTheGrants) {
  Store store;
  store.roots = {home / "Documents"};
  stored(store);
  ASSERT_NE(open().front(), 'a');
  // Stands for a job that never gives the disk back; the claim is held past the end of the
  // closing.
  auto stuck = assistant.claim_disk();
  ASSERT_TRUE(stuck);
  const auto started = std::chrono::steady_clock::now();
  // The reply may come only after the 60 ms have passed, which the elapsed time below confirms.
  EXPECT_EQ(close(CloseWait{std::chrono::milliseconds(60), std::chrono::milliseconds(5), std::chrono::milliseconds(20)}),
            "assistant_disk_busy");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
  // Giving up still removes the session from memory. Only the stored grants stay, since pruning
  // them needs the disk.
  EXPECT_FALSE(**assistant.session()->lock());
  EXPECT_EQ(on_disk().roots, store.roots);
}

// A save that stopped after its index line leaves an id without a record:
// the recovery drops it and the doubt ends, for this opening and the next.
// An index naming records of a folder that is gone keeps the doubt.
TEST_F(Opening, RecoveryEndsTheDoubtOnceTheStoreIsWholeAgain) {
  stored(Store{});
  fs::create_directories(persistence::copies_folder(store_path));
  // The index names the id k while the copies folder is empty, so the first opening finds a
  // journal that does not add up.
  std::ofstream(persistence::index_path(store_path)) << "1\n+k\n";
  EXPECT_EQ(open(), "assistant_journal_corrupt");
  EXPECT_EQ(recover(), "null");
  EXPECT_FALSE(on_disk().protection_uncertain);
  // The second round reads what the first one closed, which shows that the doubt was cleared on
  // disk and not just in memory.
  for (int opening = 0; opening < 2; ++opening) {
    EXPECT_EQ(open(), "[]");
    EXPECT_FALSE((**assistant.session()->lock())->store.protection_uncertain);
    EXPECT_EQ(close(), "null");
  }

  // With the folder itself gone, the recovery cannot tell an unfinished save from lost records. It
  // still replies null and the session opens, but protection_uncertain stays set.
  fs::remove_all(persistence::copies_folder(store_path));
  std::ofstream(persistence::index_path(store_path)) << "1\n+k\n";
  EXPECT_EQ(recover(), "null");
  EXPECT_EQ(open(), "[]");
  EXPECT_TRUE((**assistant.session()->lock())->store.protection_uncertain);
}

}  // namespace
}  // namespace velun_lib::assistant
