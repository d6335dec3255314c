// Executing approved changes on temporary trees with a real open session:
// the permit consumed once, names never overwritten, the journal and the
// pending relocation stored before the disk changes, the records and
// content sources following a moved item; then crash tests that kill a
// child at every durable step of each kind of change and open the session
// again.
#include "assistant/permits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assistant/confinement.hpp"
#include "support/assistant_changes.hpp"
#include "support/kill_points.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velun_test::tags_now;
using velun_test::text;

constexpr const char* kA = velun_test::kFileA;
constexpr const char* kB = velun_test::kFileB;
constexpr const char* kC = velun_test::kFileC;

// A fatal failure in here returns from this helper only, so the calling test goes on to its next
// line with the failure recorded.
void write_tags_of(const fs::path& path, const std::vector<std::string>& tags) {
  ASSERT_TRUE(velun_test::write_tags_of(path, tags));
}

json rename_to(const fs::path& path, const std::string& name) {
  return json{{"kind", "rename"}, {"path", path.string()}, {"name", name}};
}
json move_to(const fs::path& path, const fs::path& destination) {
  return json{{"kind", "move"}, {"path", path.string()}, {"destination", destination.string()}};
}
json create_in(const fs::path& parent, const std::string& name) {
  return json{{"kind", "create"}, {"parent", parent.string()}, {"name", name}};
}
// A trash operation as these tests approve it: verified is false and second_confirmation is true,
// so both values travel inside the permit.
json trash_of(const fs::path& path) {
  return json{{"kind", "trash"}, {"path", path.string()}, {"verified", false}, {"second_confirmation", true}};
}
// Both lists go into the operation: before is what the item must still carry when the permit is
// redeemed, after is what is written.
json tags_of(const fs::path& path, const std::vector<std::string>& before, const std::vector<std::string>& after) {
  return json{{"kind", "tags"}, {"path", path.string()}, {"before", before}, {"after", after}};
}

// A copy record of the item at path as it is now, with the last two fields left empty. The stamp
// is dereferenced unchecked, so the item must exist before this is called.
CopyRecord record_at(const std::string& file_id, const fs::path& path) {
  return CopyRecord{file_id, path.native(), path.filename().native(), *stamp(path), std::nullopt, std::nullopt};
}

// The path of the content source of file_id, or "" when it has none.
std::string source_path(Assistant& engine, const std::string& file_id) {
  auto sources = commands::assistant_content_sources(engine, std::nullopt, std::nullopt, std::nullopt);
  // An error comes back in angle brackets, so a failed listing can be mistaken neither for a path
  // nor for the "" of a missing source, and a failed comparison shows its text.
  if (!sources) return "<" + sources.error() + ">";
  for (const auto& source : *sources)
    if (source.file_id == file_id) return source.path;
  return "";
}

// Each test gets its own home, engine and session from ChangesHome. A test issues a permit,
// executes it, then compares three views: the disk, the store in memory through live(), and the
// store file through stored().
class Execution : public ::testing::Test, public velun_test::ChangesHome {
 protected:
  // The reply to open is compared as text with a list holding docs alone, so no test starts unless
  // that one folder is open.
  void SetUp() override { ASSERT_EQ(open(), json::array({docs.string()}).dump()); }

  // Opens again with these copy records and a content source for each.
  void with_records(const std::vector<CopyRecord>& records) {
    // SetUp has already opened a session with an empty store; this one takes its place. The files
    // must exist by now, because record_at stamps them and a content source is remembered for each
    // record's path.
    Store store;
    store.copy_journal = records;
    ASSERT_EQ(open(store), json::array({docs.string()}).dump());
    for (const auto& record : records)
      ASSERT_TRUE(remember_copy(engine, record.file_id, record.path, content::Privacy::standard));
  }
  // Issues a permit and spends it at once. The result is flattened to text: the dumped reply on
  // success, the error code on failure.
  std::string redeem(const json& operation, const fs::path& path) { return text(execute(permit_now(operation, path))); }
};

TEST_F(Execution, APermitIsRedeemedOnce) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  const auto id = permit_now(rename_to(file, "b.txt"), file);
  const auto reply = execute(id);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["path"], (docs / "b.txt").string());
  // A spent permit gets the same answer as an id that was never issued, so the two cases cannot be
  // told apart by the caller.
  EXPECT_EQ(text(execute(id)), "assistant_path_denied");
  EXPECT_EQ(text(execute("not-a-permit")), "assistant_path_denied");
  EXPECT_FALSE(engine.disk_busy());
}

// A refusal for the wrong generation or activity must not spend the permit, so each refusal is
// followed by a look into live().permits.
TEST_F(Execution, APermitOfAnotherGenerationOrActivityIsRefusedAndKept) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  const auto early = permit_now(rename_to(file, "b.txt"), file);
  // The permit was issued before this call and so belongs to the generation that ends here. The
  // file is untouched and the permit stays listed.
  engine.begin_generation();
  EXPECT_EQ(text(execute(early)), "assistant_stopped");
  EXPECT_TRUE(live().permits.contains(early));
  EXPECT_TRUE(fs::exists(file));

  ASSERT_TRUE(engine.set_activity(true, "a"));
  ASSERT_TRUE(engine.set_activity(true, "b"));
  // The permit is bound to activity "a". It is refused for "b" and again with no activity named,
  // and since neither attempt consumed it, the last call with "a" still renames the file.
  const auto mine = permit(rename_to(file, "b.txt"), *stamp(file), "a");
  EXPECT_EQ(text(execute(mine, "b")), "assistant_stopped");
  EXPECT_EQ(text(execute(mine)), "assistant_stopped");
  EXPECT_TRUE(live().permits.contains(mine));
  EXPECT_TRUE(execute(mine, "a"));
  EXPECT_TRUE(fs::exists(docs / "b.txt"));
}

TEST_F(Execution, SetTagsTakesOnlyATagsPermitAndLeavesAnyOtherOne) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  const auto id = permit_now(rename_to(file, "b.txt"), file);
  // The tags entry point refuses a rename permit without consuming it; the execute two lines down
  // succeeds with the same id and proves it.
  EXPECT_EQ(text(set_tags(id)), "assistant_path_denied");
  EXPECT_TRUE(live().permits.contains(id));
  EXPECT_TRUE(execute(id));

  // The before list is empty because the renamed file has no tags yet.
  const auto tagged = permit_now(tags_of(docs / "b.txt", {}, {"Work\n4"}), docs / "b.txt");
  const auto reply = set_tags(tagged);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(tags_now(docs / "b.txt"), std::vector<std::string>{"Work\n4"});
  const auto journal = stored().journal;
  // The rename above left entry 0, so the tag change is entry 1.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ((*reply)["journalId"], journal[1].id);
  EXPECT_EQ(journal[1].tags, (TagChange{{}, {"Work\n4"}}));
  EXPECT_EQ(journal[1].from, (docs / "b.txt").native());
  // A tag change leaves the item in place, so from and to name the same path and the entry is told
  // apart by its tags.
  EXPECT_EQ(journal[1].to, journal[1].from);
  EXPECT_FALSE(journal[1].created_folder);
}

TEST_F(Execution, TagsChangedAfterTheApprovalChangeNothing) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  write_tags_of(file, {"Red\n6"});
  // The approval names Red as the tags to be replaced. By the time it is redeemed the file carries
  // Blue, so writing Work would discard a change the approval never covered.
  const auto id = permit_now(tags_of(file, {"Red\n6"}, {"Work"}), file);
  write_tags_of(file, {"Blue\n4"});
  EXPECT_EQ(text(execute(id)), "assistant_file_changed");
  EXPECT_EQ(tags_now(file), std::vector<std::string>{"Blue\n4"});
  // The refusal has to come before anything is journalled: neither the file on disk nor the store
  // in memory may hold an entry.
  EXPECT_TRUE(stored().journal.empty());
  EXPECT_TRUE(live().store.journal.empty());
}

TEST_F(Execution, NothingMovesWhenTheItemIsAlreadyWhereItWouldGo) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  const auto numbered = temp.file("home/Docs/a (2).txt", "2");
  const auto folder = temp.folder("home/Docs/Box");
  const auto inside = temp.file("home/Docs/Box/c.txt", "c");
  struct Case {
    json operation;
    fs::path path;
  };
  // Three ways to end up where the item already is: its own name, its own name reached by
  // numbering, and the folder it already lies in.
  const Case cases[] = {
      {rename_to(file, "a.txt"), file},
      // a.txt is taken, and the next name is the item's own.
      {rename_to(numbered, "a.txt"), numbered},
      {move_to(inside, folder), inside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation.dump());
    const auto id = permit_now(c.operation, c.path);
    // The whole reply is compared, so an unchanged result must carry no journalId; there is no
    // entry it could point to.
    EXPECT_EQ(text(execute(id)), json({{"path", c.path.string()}, {"unchanged", true}}).dump());
    // The permit is spent even though nothing moved.
    EXPECT_EQ(text(execute(id)), "assistant_path_denied");
  }
  EXPECT_TRUE(stored().journal.empty());
  EXPECT_TRUE(stored().source_relocations.empty());
  // A folder can go neither into itself nor into a folder below it: Box into Box would have to
  // become Box/Box, and Box into Box/Sub would have to become Box/Sub/Box.
  EXPECT_EQ(redeem(move_to(folder, folder), folder), "assistant_path_denied");
  const auto sub = temp.folder("home/Docs/Box/Sub");
  EXPECT_EQ(redeem(move_to(folder, sub), folder), "assistant_path_denied");
  EXPECT_TRUE(fs::exists(inside));
}

TEST_F(Execution, ANewFolderTakesTheFirstFreeNumberedNameAndIsJournalled) {
  temp.folder("home/Docs/New");
  temp.folder("home/Docs/New (2)");
  // No stamp is expected for a create, since there is no item yet whose state could have been
  // approved.
  const auto reply = execute(permit(create_in(docs, "New"), std::nullopt));
  ASSERT_TRUE(reply) << reply.error();
  // New and New (2) exist, so the search goes New, New (2), New (3) and stops at the first free
  // one.
  const auto made = docs / "New (3)";
  EXPECT_EQ((*reply)["path"], made.string());
  EXPECT_TRUE(fs::is_directory(made));
  const auto journal = stored().journal;
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ((*reply)["journalId"], journal[0].id);
  EXPECT_TRUE(journal[0].created_folder);
  // A created folder has no earlier place, so from and to both hold its path, and created_folder
  // is what marks the entry as a creation. The stamp below is that of the folder just made.
  EXPECT_EQ(journal[0].from, made.native());
  EXPECT_EQ(journal[0].to, made.native());
  EXPECT_EQ(journal[0].stamp, *stamp(made));
  EXPECT_FALSE(journal[0].source_keys);
  EXPECT_GT(journal[0].created_at, 0u);
}

TEST_F(Execution, WhenEveryNumberedNameIsTakenNothingIsMade) {
  temp.folder("home/Docs/X");
  // With X itself this takes 1000 names, X and X (2) to X (1000). The search has to give up there:
  // X (1001) is free, yet it must not be made.
  for (int n = 2; n <= 1000; ++n) temp.folder("home/Docs/X (" + std::to_string(n) + ")");
  EXPECT_EQ(text(execute(permit(create_in(docs, "X"), std::nullopt))), "name_conflict");
  EXPECT_FALSE(fs::exists(docs / "X (1001)"));
  EXPECT_TRUE(stored().journal.empty());
}

TEST_F(Execution, ARenameStoresItsEntriesFirstAndItsRecordsAndSourcesFollowIt) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  with_records({record_at(kA, file)});
  // Read before the rename, because the entry must hold the item as it was approved and the old
  // path has no stamp afterwards.
  const auto before = *stamp(file);
  const auto reply = execute(permit_now(rename_to(file, "b.txt"), file));
  ASSERT_TRUE(reply) << reply.error();
  const auto target = docs / "b.txt";
  // The journalId is copied from the reply itself, so this line checks that path and journalId are
  // the only keys; the id is compared with the stored entry further down.
  EXPECT_EQ(*reply, json({{"path", target.string()}, {"journalId", (*reply)["journalId"]}}));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(file));

  const auto store = stored();
  ASSERT_EQ(store.journal.size(), 1u);
  const auto& entry = store.journal[0];
  EXPECT_EQ((*reply)["journalId"], entry.id);
  EXPECT_EQ(entry.from, file.native());
  EXPECT_EQ(entry.to, target.native());
  EXPECT_EQ(entry.stamp, before);
  EXPECT_FALSE(entry.source_keys);
  // The pending relocation stays for the recovery to clear.
  ASSERT_EQ(store.source_relocations.size(), 1u);
  EXPECT_EQ(store.source_relocations[0].id, entry.id);
  EXPECT_EQ(store.source_relocations[0].source_keys, (std::vector<SourceKey>{{kA, 0}}));

  // The new path has to arrive in three places: the record in the store file, the record in
  // memory, and the content source. One left behind would still point at a.txt, which is gone.
  EXPECT_EQ(stored_record(kA)->path, target.native());
  EXPECT_EQ(live().store.copy_journal[0].path, target.native());
  EXPECT_EQ(source_path(engine, kA), target.native());
  // Moved items are looked up by identity, not by path, so the stamp taken under the old name
  // still finds the item.
  EXPECT_TRUE(live().moved.contains(before.identity));
}

TEST_F(Execution, AMoveIntoATakenNameTakesTheNextAndLeavesOneEntry) {
  const auto folder = temp.folder("home/Docs/Old");
  const auto file = temp.file("home/Docs/Old/a.txt", "a");
  const auto dest = temp.folder("home/Docs/Dest");
  // Takes the name the folder would get in Dest, so the first attempt fails and the move goes on
  // to Old (2).
  temp.folder("home/Docs/Dest/Old");
  with_records({record_at(kA, file), record_at(kB, folder)});
  const auto reply = execute(permit_now(move_to(folder, dest), folder));
  ASSERT_TRUE(reply) << reply.error();
  const auto target = dest / "Old (2)";
  EXPECT_EQ((*reply)["path"], target.string());
  EXPECT_TRUE(fs::exists(target / "a.txt"));
  const auto store = stored();
  // The attempt at the taken name must leave neither an entry nor a pending relocation; only those
  // of the move that happened remain.
  ASSERT_EQ(store.journal.size(), 1u);
  EXPECT_EQ(store.journal[0].to, target.native());
  ASSERT_EQ(store.source_relocations.size(), 1u);
  EXPECT_EQ(stored_record(kA)->path, (target / "a.txt").native());
  EXPECT_EQ(stored_record(kB)->path, target.native());
  EXPECT_EQ(source_path(engine, kA), (target / "a.txt").native());
}

TEST_F(Execution, AStopJustBeforeTheMoveTakesTheEntriesBackAndMovesNothing) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  int saved = 0;
  services.probe.done = [&](std::string_view step) {
    // The counter rises only on this step, once for each save. Cancelling at the first one puts
    // the stop after the entries are on disk and before the rename; the second save, which removes
    // them, is counted but not cancelled.
    if (step == "folder synced" && ++saved == 1) engine.cancel_work();
  };
  EXPECT_EQ(text(execute(permit_now(rename_to(file, "b.txt"), file))), "assistant_stopped");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(docs / "b.txt"));
  EXPECT_EQ(saved, 2);  // the entries, then their removal
  EXPECT_TRUE(stored().journal.empty());
  EXPECT_TRUE(stored().source_relocations.empty());
  EXPECT_TRUE(live().store.journal.empty());
}

// A file that cannot be opened reads as "", which differs from both texts the swap test writes.
std::string contents(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts another file under path's name; the approved one is kept beside it.
void swap_in(const fs::path& path) {
  // The rename comes first so that the approved object itself lives on under the new name. Writing
  // straight to path would only change its content and leave the same object in place.
  fs::rename(path, path.string() + ".approved");
  std::ofstream(path) << "swapped in";
}

// A rename and a move whose object is swapped for another under its name at
// each durable step before the rename, and between the last check and the
// rename: the other object never stays moved, nothing stays journalled.
TEST_F(Execution, AnObjectSwappedInUnderTheApprovedNameIsNeverMovedInItsPlace) {
  const auto dest = temp.folder("home/Docs/Dest");
  const struct {
    const char* name;
    std::function<json(const fs::path&)> operation;
    fs::path target;
  } kinds[] = {
      {"rename", [](const fs::path& file) { return rename_to(file, "b.txt"); }, docs / "b.txt"},
      {"move", [&](const fs::path& file) { return move_to(file, dest); }, dest / "a.txt"},
  };
  for (const auto& kind : kinds) {
    // The durable steps before the rename, as an undisturbed run meets them.
    std::vector<std::string> steps;
    const auto file = temp.file("home/Docs/a.txt", "approved");
    // This run is left alone and only records its steps, which gives the loop below its list of
    // places to swap at.
    services.probe.done = [&](std::string_view step) { steps.emplace_back(step); };
    ASSERT_TRUE(execute(permit_now(kind.operation(file), file)));
    // Cuts the list at the rename: steps from there on come too late for a swap under the old
    // name.
    steps.erase(std::ranges::find(steps, "item moved"), steps.end());
    ASSERT_FALSE(steps.empty());
    // A label for one extra round that has no durable step of its own; before_move drives it
    // instead of the probe.
    steps.emplace_back("(just before the rename)");
    for (std::size_t at = 0; at < steps.size(); ++at) {
      SCOPED_TRACE(std::string(kind.name) + " swapped at " + steps[at] + " #" + std::to_string(at));
      // The undisturbed run left the item at the target. It has to go, or the name would be taken
      // and the attempt would move on to a numbered one.
      fs::remove(kind.target);
      temp.file("home/Docs/a.txt", "approved");
      const bool last = at + 1 == steps.size();
      std::size_t seen = 0;
      services.probe.done = [&](std::string_view) {
        // The swap happens exactly once, at step number at. With at equal to 2, the first two
        // calls see 0 and 1, the third sees 2 and swaps, and later calls, such as those of the
        // withdrawal, see higher numbers.
        if (!last && seen++ == at) swap_in(file);
      };
      // Set in every round but active only in the last, where the probe does nothing.
      services.before_move = [&] {
        if (last) swap_in(file);
      };
      const auto id = permit_now(kind.operation(file), file);
      // The undisturbed run's entries are there already; no other is added.
      const auto journalled = stored().journal.size();
      const auto pending = stored().source_relocations.size();
      EXPECT_EQ(text(execute(id)), "assistant_file_changed");
      // The other object must be back under the approved name with its content intact, and the
      // target must be free, even when the swap came too late to be noticed before the rename.
      EXPECT_EQ(contents(file), "swapped in");
      EXPECT_FALSE(fs::exists(kind.target));
      EXPECT_TRUE(fs::exists(file.string() + ".approved"));
      EXPECT_EQ(stored().journal.size(), journalled);
      EXPECT_EQ(stored().source_relocations.size(), pending);
      EXPECT_EQ(live().store.journal.size(), journalled);
      fs::remove(file.string() + ".approved");
    }
    // Both hooks hold references to locals of this loop, so they must be cleared before the next
    // kind starts. The reset also wipes where the trash is, which is why it is set up again below.
    services = {};
    services.trash.where.data_home = temp.folder("trash-data");
    services.trash.where.uid = ::getuid();
    fs::remove(file);
  }
}

TEST_F(Execution, ASaveThatFailsBeforeTheMoveKeepsTheEntriesInMemoryOnly) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  // Fails the save at its first file, so the store on disk keeps its old content while memory
  // already holds the new entries.
  services.probe.fail = [](std::string_view step) { return step == "temporary created"; };
  EXPECT_EQ(text(execute(permit_now(rename_to(file, "b.txt"), file))), "file_io");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(stored().journal.empty());
  EXPECT_EQ(live().store.journal.size(), 1u);
  EXPECT_EQ(live().store.source_relocations.size(), 1u);
}

TEST_F(Execution, TrashingAFileMarksItsRecordFirst) {
  const auto file = temp.file("home/Docs/Notes.txt", "a");
  const auto other = temp.file("home/Docs/Notes.txts", "c");  // a sibling whose name only starts alike
  with_records({record_at(kA, file), record_at(kC, other)});
  const auto reply = execute(permit_now(trash_of(file), file));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json({{"trashed", file.string()}}));
  EXPECT_FALSE(fs::exists(file));
  // The trash lies under the test's own data folder, so the item can be looked for there.
  EXPECT_TRUE(fs::exists(services.trash.where.data_home / "Trash/files/Notes.txt"));
  const auto record = stored_record(kA);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->reason, "trash");
  EXPECT_TRUE(record->unavailable_at);
  EXPECT_FALSE(stored_record(kC)->reason);
  // Trashing adds no journal entry; the mark on the copy record is its only trace in the store.
  EXPECT_TRUE(stored().journal.empty());
}

TEST_F(Execution, AProjectUploadIsKeptInMemoryForItsActivity) {
  const auto project = temp.folder("home/Docs/proj");
  temp.file("home/Docs/proj/go.mod", "module x");
  ASSERT_TRUE(engine.set_activity(true, "run"));
  const auto id = permit(json{{"kind", "upload_project"}, {"path", project.string()}}, *stamp(project), "run");
  EXPECT_EQ(text(execute(id, "run")), R"({"projectUpload":true})");
  // The reply does not name the folder. The path and the activity it belongs to are kept in the
  // live session, and the store gets no entry.
  EXPECT_EQ(live().project_upload, project);
  EXPECT_EQ(live().project_owner, "run");
  EXPECT_TRUE(stored().journal.empty());
}

// --- crash tests -------------------------------------------------------------------------

// One round of a crash test: a fresh home, store and content records.
struct Round : velun_test::ChangesHome {
  std::optional<Stamp> expected;
  Mutation mutation;
};

// The change carried out in a child on the session as stored, the way a
// command would, the probe killing it at a step.
int run_in_child(const Round& round, const velun_test::StepHook& hook) {
  auto loaded = persistence::load(round.store_path, false);
  if (!loaded) return 2;
  // The session is built from the store file and not from the parent's memory, so the child begins
  // with what was really saved.
  Session session;
  session.instance = "child";
  session.store_path = round.store_path;
  session.store = std::move(*loaded);
  session.mounts = volumes::mounts();
  Assistant engine{std::make_shared<content::SharedPolicies>()};
  const Ticket ticket = engine.unbound_ticket();
  auto id = permit_item_for(session, ticket, round.mutation, round.expected);
  if (!id) return 3;
  // A copy, so the killing hook and the child's own policies stay out of the round.
  Services services = round.services;
  services.policies = engine.policies();
  services.probe.done = hook;
  return execute_item(session, ticket, *id, services) ? 0 : 4;
}

class ExecutionCrash : public ::testing::Test {
 protected:
  // Kills the change set up by prepare at every durable step; check looks
  // at the session opened again.
  std::vector<std::string> every_step(const std::function<void(Round&)>& prepare,
                                      const std::function<void(Round&, const std::string&)>& check) {
    // Four callbacks in order: set up a fresh round, run the change in the child, look at the
    // result after a kill, and judge the status of a child that was not killed, which must have
    // succeeded.
    return velun_test::kill_at_every_step(
        [&] {
          // The old round is destroyed before the new one is made. Assigning alone would construct
          // the new home while the old one still exists.
          round.reset();
          round = std::make_unique<Round>();
          prepare(*round);
        },
        [&](const velun_test::StepHook& hook) { return run_in_child(*round, hook); },
        [&](const std::string& step) {
          // Opening again is where an interrupted change is settled, so check sees the state after
          // that and not the raw leftovers of the kill.
          ASSERT_EQ(round->reopen(), json::array({round->docs.string()}).dump()) << step;
          // Nothing stored is ever unreadable.
          ASSERT_TRUE(persistence::load(round->store_path, false));
          check(*round, step);
        },
        [](int status) { EXPECT_EQ(status, 0); });
  }

  // The file and folder of each record must exist already, and the mutation and its stamp are set
  // by the caller afterwards.
  static void opened_with(Round& round, const std::vector<CopyRecord>& records) {
    Store store;
    store.copy_journal = records;
    ASSERT_EQ(round.open(store), json::array({round.docs.string()}).dump());
    for (const auto& record : records)
      ASSERT_TRUE(remember_copy(round.engine, record.file_id, record.path, content::Privacy::standard));
  }

  std::unique_ptr<Round> round;
};

// A rename of a.txt to b.txt; with taken, b.txt exists already and the
// withdrawn first attempt adds steps.
void prepare_rename(Round& round, bool taken) {
  // The file comes first, since both its record and the expected stamp are read from it. With
  // b.txt taken the rename ends at b (2).txt.
  const auto file = round.temp.file("home/Docs/a.txt", "a");
  if (taken) round.temp.file("home/Docs/b.txt", "taken");
  Store store;
  store.copy_journal = {record_at(kA, file)};
  ASSERT_EQ(round.open(store), json::array({round.docs.string()}).dump());
  ASSERT_TRUE(remember_copy(round.engine, kA, file, content::Privacy::standard));
  round.mutation = velun_test::change(rename_to(file, "b.txt"));
  round.expected = *stamp(file);
}

TEST_F(ExecutionCrash, ARenameKilledAtAnyStepLeavesTheItemAndItsRecordsTogether) {
  bool saw_before = false, saw_after = false;
  const auto steps = every_step([](Round& round) { prepare_rename(round, true); }, [&](Round& round, const std::string&) {
    const auto from = round.docs / "a.txt";
    const auto to = round.docs / "b (2).txt";
    const bool moved = fs::exists(to);
    // Exactly one of the two names exists: the item is neither lost nor present twice.
    ASSERT_NE(moved, fs::exists(from));
    const auto where = moved ? to : from;
    EXPECT_EQ(round.stored_record(kA)->path, where.native());
    EXPECT_EQ(round.live().store.copy_journal.at(0).path, where.native());
    EXPECT_EQ(source_path(round.engine, kA), where.native());
    const auto journal = round.live().store.journal;
    if (moved) {
      saw_after = true;
      ASSERT_EQ(journal.size(), 1u);
      EXPECT_EQ(journal[0].from, from.native());
      EXPECT_EQ(journal[0].to, to.native());
    } else {
      // The journal is not checked here. The first attempt was for b.txt, which exists, and
      // opening drops an unfinished entry only while nothing is at its target.
      saw_before = true;
    }
  });
  // The checks above branch on where the item is, so both branches must have been reached, or the
  // test would pass without testing one of them.
  EXPECT_TRUE(saw_before);
  EXPECT_TRUE(saw_after);
  EXPECT_NE(std::ranges::find(steps, "item moved"), steps.end());
}

// Reconciliation at opening drops an entry whose move never happened (while
// nothing is at its target).
TEST_F(ExecutionCrash, ARenameKilledBeforeItsMoveLeavesNoJournalEntry) {
  // Here b.txt is free, so nothing is at the target of an entry left before the move and it has to
  // be gone from memory and from the file.
  every_step([](Round& round) { prepare_rename(round, false); }, [&](Round& round, const std::string&) {
    if (fs::exists(round.docs / "a.txt")) {
      EXPECT_TRUE(round.live().store.journal.empty());
      EXPECT_TRUE(round.stored().journal.empty());
    }
  });
}

TEST_F(ExecutionCrash, AFolderMoveKilledAtAnyStepLeavesTheRecordsBelowItWhereItIs) {
  every_step(
      [](Round& round) {
        const auto folder = round.temp.folder("home/Docs/Old");
        const auto file = round.temp.file("home/Docs/Old/a.txt", "a");
        round.temp.folder("home/Docs/Dest");
        opened_with(round, {record_at(kA, file), record_at(kB, folder)});
        round.mutation = velun_test::change(move_to(folder, round.docs / "Dest"));
        round.expected = *stamp(folder);
      },
      [](Round& round, const std::string&) {
        const auto to = round.docs / "Dest/Old";
        const bool moved = fs::exists(to);
        // The folder is at one place or the other, and the records of the folder and of the file
        // below it, as well as the file's source, must name that same place.
        ASSERT_NE(moved, fs::exists(round.docs / "Old"));
        const auto where = moved ? to : round.docs / "Old";
        EXPECT_EQ(round.stored_record(kA)->path, (where / "a.txt").native());
        EXPECT_EQ(round.stored_record(kB)->path, where.native());
        EXPECT_EQ(source_path(round.engine, kA), (where / "a.txt").native());
        if (moved) {
          EXPECT_EQ(round.live().store.journal.size(), 1u);
        }
      });
}

TEST_F(ExecutionCrash, ACreateKilledAtAnyStepJournalsOnlyAFolderThatExists) {
  every_step(
      [](Round& round) {
        ASSERT_EQ(round.open(), json::array({round.docs.string()}).dump());
        round.temp.folder("home/Docs/New");
        round.mutation = velun_test::change(create_in(round.docs, "New"));
        round.expected = std::nullopt;
      },
      [](Round& round, const std::string&) {
        // An empty journal passes: a kill may leave a folder without an entry, but not an entry
        // without its folder.
        for (const auto& entry : round.live().store.journal) {
          EXPECT_TRUE(entry.created_folder);
          EXPECT_EQ(entry.to, (round.docs / "New (2)").native());
          // This throws when the path does not exist, so it also proves that the journalled folder
          // is there.
          EXPECT_TRUE(fs::is_empty(entry.to));
        }
      });
}

TEST_F(ExecutionCrash, ATrashKilledAtAnyStepNeverLeavesAGoneItemUnmarked) {
  bool marked_in_place = false;
  every_step(
      [](Round& round) {
        const auto a = round.temp.file("home/Docs/Notes.txt", "a");
        const auto c = round.temp.file("home/Docs/c.txt", "c");
        opened_with(round, {record_at(kA, a), record_at(kC, c)});
        round.mutation = velun_test::change(trash_of(a));
        round.expected = *stamp(a);
      },
      [&](Round& round, const std::string&) {
        const bool in_place = fs::exists(round.docs / "Notes.txt");
        const bool marked = round.stored_record(kA)->reason == "trash";
        // The rule runs one way. A gone item must be marked, while a marked item may still be in
        // place when the kill falls between the mark and the move to the trash.
        if (!in_place) {
          EXPECT_TRUE(marked);
        }
        if (in_place && marked) marked_in_place = true;
        EXPECT_FALSE(round.stored_record(kC)->reason);
        EXPECT_TRUE(round.live().store.journal.empty());
      });
  // Such a state must turn up at least once, which shows that the mark is stored before the item
  // leaves.
  EXPECT_TRUE(marked_in_place);
}

TEST_F(ExecutionCrash, ATagChangeKilledAtAnyStepIsJournalledBeforeItIsWritten) {
  const std::vector<std::string> before{"Red\n6"}, after{"Work"};
  every_step(
      [&](Round& round) {
        const auto file = round.temp.file("home/Docs/a.txt", "a");
        // The tags are in place before the stamp is taken, and they match the before list of the
        // change, so the child's attempt is not refused.
        write_tags_of(file, before);
        ASSERT_EQ(round.open(), json::array({round.docs.string()}).dump());
        round.mutation = velun_test::change(tags_of(file, before, after));
        round.expected = *stamp(file);
      },
      [&](Round& round, const std::string&) {
        const auto tags = tags_now(round.docs / "a.txt");
        const auto journal = round.live().store.journal;
        // The tags are the old list or the new one, never a mixture or an empty list.
        EXPECT_TRUE(tags == before || tags == after);
        // New tags without an entry would mean the write came first. Old tags say nothing about
        // the journal, so its size is left open then, but an entry that is there must hold both
        // lists.
        if (tags == after) {
          EXPECT_EQ(journal.size(), 1u);
        }
        for (const auto& entry : journal) EXPECT_EQ(entry.tags, (TagChange{before, after}));
      });
}

}  // namespace
}  // namespace velun_lib::assistant
