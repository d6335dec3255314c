// Permits on temporary trees with a real open session: the rules of each
// kind of change, the stamp the page saw, and the permit table's limits.
#include "assistant/permits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "assistant/copies.hpp"
#include "support/assistant_changes.hpp"
#include "uuid/uuid.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velun_test::kFileA;
using velun_test::text;

// Parsing and printing again must give the same text, so only the canonical spelling passes. Index
// 14 is the version digit, after 8 digits, a hyphen, 4 digits and a hyphen. It is read only once
// the text is known to be a full UUID, so a short error code never reaches it.
bool is_permit_id(const std::string& reply) {
  const auto parsed = uuid::parse(reply);
  return parsed && uuid::to_string(*parsed) == reply && reply[14] == '4';
}

// Blocking jobs held until the test lets them run.
class GatedWorkers final : public Workers {
 public:
  // Runs whatever is still held, so a test that ends early does not leave a job without its reply.
  ~GatedWorkers() override { release(); }
  void blocking(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(job));
  }
  // Delayed jobs are dropped, so code that depends on a timer never continues under these workers.
  void after(std::chrono::milliseconds, std::function<void()>) override {}
  // The jobs are swapped out under the lock and run after it is released, on the caller's thread.
  // A job may therefore call blocking() again without a deadlock; what it adds waits for the next
  // release.
  void release() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(held_);
    }
    for (auto& job : jobs) job();
  }

 private:
  // Guards held_, since jobs may be queued from another thread than the one that releases them.
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;
};

// Builds the page's requests as JSON and sends them to a session that is already open on the Docs
// folder, so each test starts with exactly one granted root.
class Permits : public ::testing::Test, public velun_test::ChangesHome {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs without a
  // session.
  void SetUp() override { ASSERT_EQ(open(), json::array({docs.string()}).dump()); }

  // With no value the member is left out altogether, which is different from sending false in the
  // request but reads the same.
  json rename(const fs::path& path, const std::string& name, std::optional<bool> change_extension = std::nullopt) {
    json operation{{"kind", "rename"}, {"path", path.string()}, {"name", name}};
    if (change_extension) operation["change_extension"] = *change_extension;
    return operation;
  }
  json trash(const fs::path& path, bool verified, bool second_confirmation) {
    return json{{"kind", "trash"}, {"path", path.string()}, {"verified", verified},
                {"second_confirmation", second_confirmation}};
  }
  json tags(const fs::path& path, const std::vector<std::string>& before, const std::vector<std::string>& after) {
    return json{{"kind", "tags"}, {"path", path.string()}, {"before", before}, {"after", after}};
  }
  // The permit's reply as "permit" or the error code.
  std::string outcome(const json& operation, const fs::path& path) {
    // The id is random, so it is replaced by a fixed word that tables can compare. The permit
    // itself stays outstanding and counts towards kPermitLimit for the rest of the test.
    const auto reply = permit_now(operation, path);
    return is_permit_id(reply) ? "permit" : reply;
  }
};

TEST_F(Permits, APermitIsARandomIdHoldingTheChangeTheStampAndTheTicket) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  ASSERT_TRUE(engine.set_activity(true, "run"));
  // Two identical requests are not merged: each gets its own id and its own entry.
  const auto first = permit(rename(file, "b.txt"), *stamp(file), "run");
  const auto second = permit(rename(file, "b.txt"), *stamp(file), "run");
  ASSERT_TRUE(is_permit_id(first)) << first;
  ASSERT_TRUE(is_permit_id(second)) << second;
  EXPECT_NE(first, second);
  // Looking the id up with at() throws when it is missing, so the reply must be the very key of
  // the table.
  const auto held = live().permits.at(first);
  EXPECT_EQ(held.mutation, velun_test::change(rename(file, "b.txt")));
  EXPECT_EQ(held.stamp, *stamp(file));
  EXPECT_EQ(held.activity, "run");
  // The permit remembers the generation it was issued in, which is what later makes it outdated.
  EXPECT_EQ(held.generation, engine.generation());
  // Nothing of it is stored.
  EXPECT_TRUE(stored().journal.empty());
  EXPECT_FALSE(engine.disk_busy());
}

TEST_F(Permits, TheStampMustBeTheOneThePageSaw) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  const json create{{"kind", "create"}, {"parent", docs.string()}, {"name", "New"}};
  // A folder to be created has no earlier state, so a stamp sent along with a create is refused,
  // just as a missing stamp is for a rename.
  EXPECT_EQ(permit(create, *stamp(file)), "assistant_file_changed");
  EXPECT_TRUE(is_permit_id(permit(create, std::nullopt)));
  EXPECT_EQ(permit(rename(file, "b.txt"), std::nullopt), "assistant_file_changed");
  auto other = *stamp(file);
  // One changed field is enough to refuse, even though size and identity still match.
  other.modified += "1";
  EXPECT_EQ(permit(rename(file, "b.txt"), other), "assistant_file_changed");
  // Only the create without a stamp was granted; the refused requests left nothing in the table.
  EXPECT_EQ(live().permits.size(), 1u);
}

TEST_F(Permits, ASecondPermitWhileOneIsAtWorkIsRefusedAtOnce) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  auto gated = std::make_shared<GatedWorkers>();
  std::promise<Outcome> first;
  // The disk is claimed during this call, before the job has run, because the gate still holds the
  // job when the next request is refused.
  issue_permit(engine, gated, velun_test::change(rename(file, "b.txt")), *stamp(file), std::nullopt,
               [&](Outcome outcome) { first.set_value(std::move(outcome)); });
  EXPECT_EQ(permit(rename(file, "c.txt"), *stamp(file)), "assistant_disk_busy");
  // Runs the held job on the test's own thread and lets the first request finish; its claim is
  // gone afterwards.
  gated->release();
  const auto reply = first.get_future().get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(is_permit_id(reply->get<std::string>()));
  EXPECT_FALSE(engine.disk_busy());
  EXPECT_EQ(live().permits.size(), 1u);
}

TEST_F(Permits, AtMostTheLimitIsOutstandingUntilANewGenerationDropsTheOldOnes) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  // Issuing a permit changes nothing on disk, so the same rename with the same stamp can be asked
  // for again and again.
  for (std::size_t i = 0; i < kPermitLimit; ++i) ASSERT_TRUE(is_permit_id(permit_now(rename(file, "b.txt"), file)));
  EXPECT_EQ(permit_now(rename(file, "b.txt"), file), "assistant_limit");
  EXPECT_EQ(live().permits.size(), kPermitLimit);
  // The old permits now belong to an earlier generation. The next request succeeds although the
  // table was full, and leaves only its own entry.
  engine.begin_generation();
  const auto fresh = permit_now(rename(file, "b.txt"), file);
  ASSERT_TRUE(is_permit_id(fresh)) << fresh;
  const auto permits = live().permits;
  ASSERT_EQ(permits.size(), 1u);
  EXPECT_EQ(permits.begin()->first, fresh);
}

TEST_F(Permits, ARenameKeepsItsExtensionUnlessAllowedToChangeIt) {
  const auto report = temp.file("home/Docs/report.txt", "r");
  const auto a = temp.file("home/Docs/a.txt", "a");
  const auto photos = temp.folder("home/Docs/Photos");
  // The name and the Contents/Info.plist inside make this folder look like a package.
  const auto notes = temp.folder("home/Docs/Notes.app");
  temp.file("home/Docs/Notes.app/Contents/Info.plist", "p");
  struct Case {
    fs::path path;
    std::string name;
    std::string without;  // the answer without change_extension
  };
  // The comparison is exact, so ".txt" to ".TXT" counts as a change, and so does "a.", which keeps
  // the dot but loses the letters. A folder without an extension may take another plain name, but
  // gaining or losing ".app" needs permission.
  const Case cases[] = {
      {report, "summary.TXT", "assistant_extension_required"},
      {report, "summary.txt", "permit"},
      {report, "report.txt", "permit"},  // its own name
      {a, "a", "assistant_extension_required"},
      {a, "a.", "assistant_extension_required"},
      {photos, "Photos 2024", "permit"},
      {photos, "Photos.app", "assistant_extension_required"},
      {notes, "Ideas.app", "permit"},
      {notes, "Ideas", "assistant_extension_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + " -> " + c.name);
    EXPECT_EQ(outcome(rename(c.path, c.name), c.path), c.without);
    // The same rename passes with the flag set, so the extension was the only thing in its way.
    EXPECT_EQ(outcome(rename(c.path, c.name, true), c.path), "permit");
  }
}

TEST_F(Permits, RenameAndCreateRefuseUnsafeNamesAndPlacesOutsideTheGrant) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  // Covers an empty name, a leading dot, both separators, a character that reverses the text
  // direction on screen, and the parent folder.
  for (const char* name : {"", ".hidden", "a/b", "a:b", "x\u202Ey.txt", ".."}) {
    SCOPED_TRACE(name);
    // The flag is set so that the extension rule cannot be the one that refuses.
    EXPECT_EQ(outcome(rename(file, name, true), file), "invalid_name");
    EXPECT_EQ(permit(json{{"kind", "create"}, {"parent", docs.string()}, {"name", name}}, std::nullopt),
              "invalid_name");
  }
  // The granted root itself cannot be renamed, although everything below it can.
  EXPECT_EQ(outcome(rename(docs, "Other"), docs), "assistant_path_denied");
  const auto outside = temp.file("outside.txt", "o");
  EXPECT_EQ(outcome(rename(outside, "b.txt"), outside), "assistant_path_denied");
  // "Library" is a valid name, so this refusal concerns the place it would make and carries a
  // different code.
  EXPECT_EQ(permit(json{{"kind", "create"}, {"parent", docs.string()}, {"name", "Library"}}, std::nullopt),
            "assistant_path_denied");
}

TEST_F(Permits, AMoveNeedsAFolderToGoToAndNeverMovesARoot) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  const auto dest = temp.folder("home/Docs/Dest");
  const json move{{"kind", "move"}, {"path", file.string()}, {"destination", dest.string()}};
  EXPECT_EQ(outcome(move, file), "permit");
  // The destination is a good one here; the refusal is about moving the root.
  EXPECT_EQ(outcome(json{{"kind", "move"}, {"path", docs.string()}, {"destination", dest.string()}}, docs),
            "assistant_path_denied");
  // A destination that does not exist is reported as a file error, not as a denied path.
  EXPECT_EQ(outcome(json{{"kind", "move"}, {"path", file.string()}, {"destination", (docs / "none").string()}}, file),
            "file_io");
}

TEST_F(Permits, TrashNeedsAVerifiedCopyOrASecondConfirmation) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  // With neither flag there is no proof of a copy and no second consent from the user.
  EXPECT_EQ(permit(trash(file, false, false), *stamp(file)), "assistant_copy_required");
  EXPECT_EQ(outcome(trash(file, false, true), file), "permit");
  // verified asks for the record and the tracked stamp, whatever the second
  // confirmation says.
  EXPECT_EQ(outcome(trash(file, true, true), file), "assistant_copy_required");

  // The next steps make a real copy record. Each one is waited for, because the digest feeds the
  // record, and the callbacks hold references to these local promises.
  std::promise<std::expected<Fingerprint, std::string>> digest;
  cached_fingerprint_for(engine, workers, file.string(), std::nullopt,
                         [&](std::expected<Fingerprint, std::string> found) { digest.set_value(std::move(found)); });
  const auto found = digest.get_future().get();
  ASSERT_TRUE(found) << found.error();
  std::promise<std::expected<void, std::string>> recorded, tracked;
  // Records the copy under the digest of the file as it is now; trash with verified set asks for
  // this record.
  record_copy(engine, workers, file.string(), found->sha256, std::nullopt,
              [&](std::expected<void, std::string> done) { recorded.set_value(done); });
  ASSERT_TRUE(recorded.get_future().get());
  // Tracks the stamp for this opening, the second thing that verified needs besides the record.
  track_copy(engine, workers, kFileA, file.string(), content::Privacy::standard, std::nullopt,
             [&](std::expected<void, std::string> done) { tracked.set_value(done); });
  ASSERT_TRUE(tracked.get_future().get());
  EXPECT_EQ(outcome(trash(file, true, false), file), "permit");
  EXPECT_EQ(outcome(trash(file, true, true), file), "permit");

  // A record without the stamp tracked in this opening is not enough.
  {
    // Only the tracked stamps in memory are cleared; the copy record stays. The block releases the
    // session lock before the next request needs it.
    auto slot = engine.session()->lock();
    (**slot)->tracked_copies.clear();
  }
  EXPECT_EQ(outcome(trash(file, true, false), file), "assistant_copy_required");
  // The second confirmation works without any copy, as long as the request does not claim a
  // verified one.
  EXPECT_EQ(outcome(trash(file, false, true), file), "permit");
}

// Nothing here is a confirmed package: a folder never goes to the Trash,
// whatever its name, and one named like a package is not moved.
TEST_F(Permits, OnlyFilesGoToTheTrashAndNeverARoot) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  const auto folder = temp.folder("home/Docs/Folder");
  const auto package = temp.folder("home/Docs/Notes.app");
  temp.file("home/Docs/Notes.app/Contents/Info.plist", "p");
  EXPECT_EQ(outcome(trash(file, false, true), file), "permit");
  EXPECT_EQ(outcome(trash(folder, false, true), folder), "assistant_folder_trash_denied");
  EXPECT_EQ(outcome(trash(package, false, true), package), "assistant_folder_trash_denied");
  // The root is a folder too, but it is answered as a denied path, so the root rule decides before
  // the folder rule.
  EXPECT_EQ(outcome(trash(docs, false, true), docs), "assistant_path_denied");
  const auto outside = temp.file("outside.txt", "o");
  EXPECT_EQ(outcome(trash(outside, false, true), outside), "assistant_path_denied");
  const auto dest = temp.folder("home/Docs/Dest");
  const json move_package{{"kind", "move"}, {"path", package.string()}, {"destination", dest.string()}};
  // A folder that looks like a package gets its own code, while the plain folder below may be
  // moved to the same place.
  EXPECT_EQ(outcome(move_package, package), "assistant_package_unconfirmed");
  const json move_folder{{"kind", "move"}, {"path", folder.string()}, {"destination", dest.string()}};
  EXPECT_EQ(outcome(move_folder, folder), "permit");
}

TEST_F(Permits, TagListsFollowTheTagRulesAndMustBeTheFilesTagsInOrder) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  // A tag with a colour is its name, a newline and a digit; a tag without a colour is the name
  // alone.
  ASSERT_TRUE(velun_test::write_tags_of(file, {"Red\n6", "Work"}));
  EXPECT_EQ(outcome(tags(file, {"Red\n6", "Work"}, {"Work"}), file), "permit");
  EXPECT_EQ(outcome(tags(file, {"Red\n6", "Work"}, {"Blue\n4", "Plain"}), file), "permit");
  // These are a digit out of range, a missing digit, text after the digit, an empty tag, and one
  // list with too many entries.
  const std::vector<std::string> refused[] = {
      {"Red\n9"}, {"Red\n"}, {"Red\n6\n"}, {""}, std::vector<std::string>(129, "t")};
  for (const auto& list : refused) {
    SCOPED_TRACE(list.size() == 1 ? list[0] : "129 texts");
    EXPECT_EQ(outcome(tags(file, {"Red\n6", "Work"}, list), file), "invalid_request");
    // The bad list does not match the file's tags either, yet the answer is invalid_request: the
    // form is checked before the comparison with the file.
    EXPECT_EQ(outcome(tags(file, list, {}), file), "invalid_request");
  }
  // The same two tags in another order count as a changed file, and so does a list that names only
  // one of them.
  EXPECT_EQ(outcome(tags(file, {"Work", "Red\n6"}, {}), file), "assistant_file_changed");
  EXPECT_EQ(outcome(tags(file, {"Red\n6"}, {}), file), "assistant_file_changed");
  const auto folder = temp.folder("home/Docs/Folder");
  // The lists themselves are valid and the folder lies inside the grant, so the refusal is about
  // tagging a folder.
  EXPECT_EQ(outcome(tags(folder, {}, {"Work"}), folder), "assistant_path_denied");
}

TEST_F(Permits, OnlyAProjectThatIsNoRootIsMarkedForUpload) {
  // Cargo.toml is what makes this folder a project; the plain folder next to it has no such file
  // and is refused.
  temp.file("home/Docs/proj/Cargo.toml", "[package]");
  temp.folder("home/Docs/plain");
  const json upload{{"kind", "upload_project"}, {"path", (docs / "proj").string()}};
  EXPECT_EQ(outcome(upload, docs / "proj"), "permit");
  EXPECT_EQ(outcome(json{{"kind", "upload_project"}, {"path", (docs / "plain").string()}}, docs / "plain"),
            "assistant_project_opaque");
  // A granted root is never uploaded as a project, also when it is one.
  temp.file("home/Docs/Cargo.toml", "[package]");
  EXPECT_EQ(outcome(json{{"kind", "upload_project"}, {"path", docs.string()}}, docs), "assistant_project_opaque");
}

TEST_F(Permits, WithoutAnOpenSessionOrWithAStoppedActivityNothingIsIssued) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  // No activity with this name was started, so there is no ticket to tie the permit to.
  EXPECT_EQ(permit(rename(file, "b.txt"), *stamp(file), "unknown"), "assistant_stopped");
  std::promise<Outcome> closed;
  close_session(engine, workers, CloseWait{}, [&](Outcome outcome) { closed.set_value(std::move(outcome)); });
  // Waiting for the reply makes sure that the session is gone before the next request.
  ASSERT_TRUE(closed.get_future().get());
  // Closing stops the run; the next generation finds no session.
  engine.begin_generation();
  EXPECT_EQ(permit(rename(file, "b.txt"), *stamp(file)), "assistant_path_denied");
}

}  // namespace
}  // namespace velun_lib::assistant
