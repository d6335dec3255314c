// The content commands over an open session.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/confinement.hpp"
#include "assistant/content/content.hpp"
#include "assistant/content/content_files.hpp"
#include "support/fake_app.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant;
using namespace velun_lib::assistant::content;
using nlohmann::json;
namespace cmd = velun_lib::assistant::commands;

// Runs the content commands against a real Assistant whose session the fixture puts in place by
// hand, with one home folder as its root. Replies are flattened to text by sources and compared
// with text built by ref, so a list and an error code can be checked the same way. Tests that
// empty the session slot show which checks come before the session is needed, and written shows
// whether a call touched the disk. Batches, replayed moves and protecting without a session follow
// the basic imports and lookups.
const std::string kUser = "6f1e6a52-8a51-4d4b-9b43-0c1f6c3c9d10";
const std::string kA = "0b7c3f8e-2d4a-4c55-8e11-5a9b6f0d2e33";
const std::string kB = "1c8d4f9e-3e5b-4d66-9f22-6b0c7e1f3a44";
const std::string kBatchA = "2d9e5a0f-4f6c-4e77-8a33-7c1d8f2a4b55";
const std::string kBatchB = "3e0f6b1a-5a7d-4f88-9b44-8d2e9a3b5c66";

class ContentCommands : public ::testing::Test {
 protected:
  ContentCommands() {
    Session session;
    session.instance = "first";
    session.store_path = temp / ("data/assistant/" + kUser + ".json");
    // Home is the only root, so a path beside it in the temp folder is refused.
    session.store.roots = {home};
    fs::create_directories(session.store_path.parent_path());
    **assistant.session()->lock() = std::move(session);
  }

  // Gives either the bare error code or the references in brackets, so the two cannot be confused.
  // The references are sorted because their order is not under test, and joined without a
  // separator.
  std::string sources(std::optional<std::vector<json>> updates, std::optional<std::vector<json>> imports,
                      std::optional<std::string> path = std::nullopt) {
    auto reply = cmd::assistant_content_sources(assistant, std::move(updates), std::move(imports), std::move(path));
    if (!reply) return reply.error();
    std::vector<std::string> out;
    for (const auto& ref : *reply) out.push_back(ref.to_json());
    std::sort(out.begin(), out.end());
    std::string text;
    for (const auto& one : out) text += one;
    return "[" + text + "]";
  }
  // A null level stands for one that is not known, and is kept away from parse_privacy.
  std::string ref(const std::string& file_id, const fs::path& path, const char* level) {
    return SourceRef{file_id, path.native(), level ? parse_privacy(level) : std::nullopt}.to_json();
  }
  // Joins the policy with its source log, so a write to either one changes the result.
  std::string written() {
    return content_test::read(policy) + content_test::read(source_log::path(policy));
  }

  velun_test::TempFolder temp;
  // Made canonical so that expected paths match even if the temp folder is reached through a
  // symbolic link. It must be declared before at, which is built from it.
  fs::path home = fs::canonical(temp.folder("home"));
  velun_test::HomeAt at{home};
  // Has the store's name with .content.json in place of .json; it must follow the store_path set
  // in the constructor.
  fs::path policy = temp / ("data/assistant/" + kUser + ".content.json");
  Assistant assistant{std::make_shared<SharedPolicies>()};
};

TEST_F(ContentCommands, TheLimitComesBeforeTheSessionAndTenThousandIsProcessed) {
  // Exactly the limit is accepted and one more is refused. No source is known for this id, so the
  // accepted call has nothing to list.
  std::vector<json> updates(kMaxSourceChanges, json::array({kA, "private"}));
  EXPECT_EQ(sources(updates, std::nullopt), "[]");
  updates.push_back(updates.back());
  // Without a session the limit still answers first.
  **assistant.session()->lock() = std::nullopt;
  EXPECT_EQ(sources(updates, std::nullopt), "assistant_limit");
  EXPECT_EQ(sources(std::nullopt, updates), "assistant_limit");
  // With nothing over the limit, the missing session is what gets reported.
  EXPECT_EQ(sources(std::nullopt, std::nullopt), "assistant_path_denied");
}

// Imports and updates are each given once as an object with named fields and once, here or in the
// next test, as a two-element array; both forms are read. kB receives a level but never a path, so
// it appears in no reply.
TEST_F(ContentCommands, ImportsUpdatesAndLookups) {
  const auto file = temp.file("home/Docs/a.pdf");
  const auto neighbour = temp.file("home/Docs/b.txt");
  const auto elsewhere = temp.file("home/Other/c.txt");
  ASSERT_EQ(sources(std::nullopt, std::vector<json>{{{"fileId", kA}, {"path", "~/Docs/a.pdf"}}}),
            "[" + ref(kA, file, nullptr) + "]");
  // An unknown source protects its folder: the neighbour relates to it.
  EXPECT_EQ(sources(std::nullopt, std::nullopt, neighbour.native()), "[" + ref(kA, file, nullptr) + "]");
  // Other is a sibling of Docs, so the source does not reach it.
  EXPECT_EQ(sources(std::nullopt, std::nullopt, elsewhere.native()), "[]");

  // Levels learned later; lowering is accepted and changes nothing.
  EXPECT_EQ(sources(std::vector<json>{json::array({kA, "private"}), json::array({kB, "vault"})}, std::nullopt),
            "[" + ref(kA, file, "private") + "]");
  EXPECT_EQ(sources(std::vector<json>{{{"fileId", kA}, {"privacyLevel", "standard"}}}, std::nullopt),
            "[" + ref(kA, file, "private") + "]");
}

TEST_F(ContentCommands, LookupsAndRefusedImportsWriteNothing) {
  const auto file = temp.file("home/Docs/a.pdf");
  ASSERT_EQ(sources(std::nullopt, std::nullopt), "[]");
  // Taken after one empty call, so only writes by the later calls can make a difference.
  const auto before = written();
  EXPECT_EQ(sources(std::nullopt, std::nullopt, file.native()), "[]");
  // The first import is valid and the second has a bad id. The whole call is refused, and the
  // empty lookup further down shows that the first one was not kept.
  EXPECT_EQ(sources(std::nullopt, std::vector<json>{json::array({kA, file.native()}), json::array({"x", file.native()})}),
            "invalid_request");
  EXPECT_EQ(sources(std::nullopt, std::vector<json>{json::array({kA, "relative/path"})}), "assistant_path_denied");
  EXPECT_EQ(written(), before);
  EXPECT_EQ(sources(std::nullopt, std::nullopt), "[]") << "nothing of a refused call stays in memory";
  // This file lies beside home, outside the session's root.
  EXPECT_EQ(sources(std::nullopt, std::nullopt, temp.file("outside.txt").native()), "assistant_path_denied");
}

TEST_F(ContentCommands, BatchesBeginAndFinish) {
  const auto batch = [&](const std::string& id, bool active, std::optional<std::string> activity = std::nullopt) {
    return cmd::assistant_source_batch(assistant, id, active, std::move(activity));
  };
  EXPECT_EQ(batch("not-a-uuid", true).error(), "invalid_request");
  ASSERT_TRUE(assistant.set_activity(true, "act"));
  ASSERT_TRUE(batch(kBatchA, true, "act"));
  // Beginning another batch first finishes the one a page run left open.
  ASSERT_TRUE(batch(kBatchB, true));
  // kBatchB is the open one now, so finishing kBatchA is refused and leaves kBatchB open.
  EXPECT_EQ(batch(kBatchA, false).error(), "assistant_busy");
  {
    // The claim is held until the block ends. The refused finish does not close the batch, so the
    // same call succeeds once the disk is free.
    auto claim = assistant.claim_disk();
    EXPECT_EQ(batch(kBatchB, false).error(), "assistant_disk_busy");
  }
  ASSERT_TRUE(batch(kBatchB, false));

  // A stopped activity begins nothing, but still finishes its batch.
  ASSERT_TRUE(batch(kBatchA, true, "act"));
  ASSERT_TRUE(assistant.cancel("act"));
  // The activity given with the call is checked when a batch begins; finishing with the same
  // stopped activity is allowed on the next line.
  EXPECT_EQ(batch(kBatchB, true, "act").error(), "assistant_stopped");
  ASSERT_TRUE(batch(kBatchA, false, "act"));
  **assistant.session()->lock() = std::nullopt;
  EXPECT_EQ(batch(kBatchA, false).error(), "assistant_path_denied");
}

TEST_F(ContentCommands, APendingMoveIsReplayedBeforeABatchBeginsAndClearedAtItsFinish) {
  const auto before = temp.file("home/Old/a.pdf");
  // Recorded under the old folder name, so the policy is out of date once the folder is renamed.
  ASSERT_TRUE(remember_copy(assistant, kA, before, Privacy::private_));
  // Has to be taken before the rename, while the folder still exists under this name.
  const auto moved = stamp(home / "Old");
  ASSERT_TRUE(moved);
  fs::rename(home / "Old", home / "New");
  {
    // The slot stays locked only within this block; it is released before the batch command needs
    // the session.
    auto slot = assistant.session()->lock();
    JournalEntry entry;
    entry.from = (home / "Old").native();
    entry.to = (home / "New").native();
    entry.stamp = *moved;
    (**slot)->store.source_relocations.push_back(entry);
  }
  ASSERT_TRUE(cmd::assistant_source_batch(assistant, kBatchA, true, std::nullopt));
  // The replay turned Old/a.pdf into New/a.pdf and kept the level. The journal entry itself goes
  // only when the batch finishes.
  EXPECT_EQ(sources(std::nullopt, std::nullopt), "[" + ref(kA, home / "New/a.pdf", "private") + "]");
  ASSERT_TRUE(cmd::assistant_source_batch(assistant, kBatchA, false, std::nullopt));
  EXPECT_TRUE((**assistant.session()->lock())->store.source_relocations.empty());
}

TEST_F(ContentCommands, RememberCopyNeedsAnOpenSession) {
  const auto file = temp.file("home/a.pdf");
  ASSERT_TRUE(remember_copy(assistant, kA, file, Privacy::standard));
  EXPECT_EQ(sources(std::nullopt, std::nullopt), "[" + ref(kA, file, "standard") + "]");
  **assistant.session()->lock() = std::nullopt;
  // Without a session this reports a stop, where the commands above report a denied path.
  EXPECT_EQ(remember_copy(assistant, kA, file, Privacy::private_).error(), "assistant_stopped");
}

TEST_F(ContentCommands, ProtectRefusesStandardAndNeedsNoSession) {
  velun_test::FakeApp app;
  const std::vector<std::string> ids{kA};
  // The fake app has no data folder yet, so there is no place to find the account's files.
  EXPECT_EQ(cmd::assistant_content_protect(assistant, app, kUser, ids, "vault").error(), "file_io");
  app.data = temp / "data";
  **assistant.session()->lock() = std::nullopt;
  EXPECT_EQ(cmd::assistant_content_protect(assistant, app, kUser, ids, "standard").error(), "invalid_request");
  // Works with the session slot empty because the account id and the app's data folder are passed
  // in.
  EXPECT_TRUE(cmd::assistant_content_protect(assistant, app, kUser, ids, "vault"));
}

}  // namespace
