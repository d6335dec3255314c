// The undo journal on temporary trees with a real open session: reading it,
// undoing the newest entry of each kind, the repair at opening, the clearing
// at closing, and crashes at every durable step of an undo.
//
// Journal entries are made the way execution makes them: the disk change is
// done in the fixture and its entry written into the store or the session.
#include "assistant/undo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/confinement.hpp"
#include "assistant/opening.hpp"
#include "assistant/persistence.hpp"
#include "assistant/platform/platform.hpp"
#include "assistant/tags.hpp"
#include "support/assistant_session.hpp"
#include "support/assistant_work.hpp"
#include "support/kill_points.hpp"
#include "support/temp_folder.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velun_test::answer;

// Two distinct ids for copy records. They must differ, because record() below answers the first
// match for an id. In the folder move test kFile names a file below the moved folder and kInside
// names the folder itself.
constexpr const char* kFile = "7a1d3c5e-0b2f-4e6a-9c8d-1f2e3a4b5c6d";
constexpr const char* kInside = "8b2e4d6f-1c3a-4f7b-8d9e-2a3b4c5d6e7f";

// An unreadable file gives a marker text instead of an error, so the comparison in the calling
// test fails and prints it.
std::string read(const fs::path& path) {
  auto text = velun_platform::files::read_file(path);
  return text ? *text : std::string("<unreadable>");
}

// The base of every entry here. Left as it is, with neither created_folder nor tags set, it
// describes a move or rename. created_at is the same for all, so only the place in the journal
// vector says which entry is newest.
JournalEntry entry_of(std::string id, const fs::path& from, const fs::path& to, const Stamp& taken) {
  JournalEntry entry;
  entry.id = std::move(id);
  entry.from = from.native();
  entry.to = to.native();
  entry.stamp = taken;
  entry.created_at = 1;
  return entry;
}

// A folder the assistant made: its entry.
JournalEntry created(std::string id, const fs::path& folder) {
  // Both paths are the folder itself. It must exist at this moment, because value() throws when no
  // stamp can be taken.
  auto entry = entry_of(std::move(id), folder, folder, stamp(folder).value());
  entry.created_folder = true;
  return entry;
}

// Moves from to to as execution would, and answers its entry.
JournalEntry moved(std::string id, const fs::path& from, const fs::path& to) {
  // The stamp has to be taken at the old path before the rename, since nothing is left there
  // afterwards. A rename keeps the inode and the modification time, so the same stamp still fits
  // the object at its new place.
  const auto taken = stamp(from).value();
  fs::rename(from, to);
  return entry_of(std::move(id), from, to, taken);
}

// An error comes back as a single tag in angle brackets, so a comparison of tags fails with the
// reason in its output.
std::vector<std::string> tags_of(const fs::path& path) {
  auto file = platform::open_file(path);
  if (!file) return {"<" + file.error() + ">"};
  auto tags = read_tags(*file);
  return tags ? *tags : std::vector<std::string>{"<" + tags.error() + ">"};
}

// The ASSERT macros return from this helper only, not from the test that calls it. They need a
// void function, which is why the helper gives nothing back.
void set_tags(const fs::path& path, const std::vector<std::string>& tags) {
  auto file = platform::open_file(path);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(write_tags(*file, tags));
}

bool has_tag_attribute(const fs::path& path) {
  // With a null buffer and size 0, getxattr only asks for the length. Only ENODATA counts as
  // absent. Any other error counts as present, so an expectation of absence cannot pass because
  // the question itself failed.
  return ::getxattr(path.c_str(), kTagAttribute, nullptr, 0) >= 0 || errno != ENODATA;
}

// Sets the tags of path to after, as execution would, and answers the entry.
JournalEntry tagged(std::string id, const fs::path& path, const std::vector<std::string>& before,
                    const std::vector<std::string>& after) {
  // The tags are written first and the stamp is taken after them. The before list is only
  // recorded, neither checked nor written, so a caller who wants it to be true must set those tags
  // beforehand.
  set_tags(path, after);
  auto entry = entry_of(std::move(id), path, path, stamp(path).value());
  entry.tags = TagChange{before, after};
  return entry;
}

// The path must already exist, because its stamp goes into the record. For a moved object, call
// moved() first and pass the new place.
CopyRecord record_at(const std::string& file_id, const fs::path& path) {
  return CopyRecord{file_id, path.native(), path.filename().native(), stamp(path).value(), std::nullopt, std::nullopt};
}

class Undo : public velun_test::AssistantSession {
 protected:
  Undo() {
    // The trash lies inside the temporary folder, so an undo in these tests puts folders under
    // temp/bin and not into the user's own trash.
    trash.where.data_home = temp / "bin";
    trash.where.uid = ::getuid();
  }

  // The open session's journal (and copy records) replaced and saved.
  void journal(std::vector<JournalEntry> entries, std::vector<CopyRecord> records = {}) {
    auto slot = assistant.session()->lock();
    ASSERT_TRUE(slot && **slot);
    // The three stars go from the optional slot to the guard, from the guard to the session it may
    // hold, and then to the session. The assertion above covers the first and the last step, as
    // the guarded value is empty after close_live().
    auto& session = ***slot;
    // The journal is replaced whole, while the given records are added to those already there.
    // Pending source relocations are not touched, so they carry over from one call to the next
    // within a test.
    session.store.journal = std::move(entries);
    for (const auto& record : records) {
      session.store.copy_journal.push_back(record);
      // Each copy record is saved on its own, apart from the store saved below. The move tests
      // read both forms back, through the session and through stored_record().
      ASSERT_TRUE(persistence::save_copy(session, record));
    }
    ASSERT_TRUE(session.save());
  }
  // Answers "null" for a finished undo and the error code otherwise. The workers are joined before
  // returning, so no background work is still running when a test looks at the disk or the
  // session.
  std::string undo(const std::string& id, const std::optional<std::string>& activity = std::nullopt) {
    const auto reply = answer([&](Reply done) {
      undo_entry(assistant, workers, id, activity, UndoOptions{trash, {}, {}}, std::move(done));
    });
    workers->join();
    return reply;
  }
  // Empties the session slot directly, with neither a save nor a pruning. The store file stays as
  // it was, and later commands meet an assistant without an open session.
  void close_live() {
    auto slot = assistant.session()->lock();
    ASSERT_TRUE(slot);
    (**slot).reset();
  }
  // Reads the file afresh instead of asking the session, which shows what was really saved. A
  // store that cannot be loaded reads as an empty one.
  Store on_disk() { return persistence::load(store_path, false).value_or(Store{}); }
  std::vector<std::string> ids(const std::vector<JournalEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.id);
    return out;
  }
  std::optional<CopyRecord> record(const std::vector<CopyRecord>& records, const std::string& file_id) {
    for (const auto& found : records)
      if (found.file_id == file_id) return found;
    return std::nullopt;
  }
  // The paths of the content sources of file_id, as an assistant opened
  // afresh reads them from the disk.
  std::vector<std::string> source_paths(Assistant& reader, const std::string& file_id) {
    std::vector<std::string> paths;
    // The three absent filters ask for every source, and the loop then picks those of file_id. A
    // failure is recorded with EXPECT because a function that returns a value cannot use ASSERT.
    auto sources = commands::assistant_content_sources(reader, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(sources) << sources.error();
    if (!sources) return paths;
    for (const auto& ref : *sources)
      if (ref.file_id == file_id) paths.push_back(ref.path);
    return paths;
  }
  // Expects the item under its own name. Tests that trash the same name several times therefore
  // empty temp/bin before each round.
  fs::path trashed(const std::string& name) const { return temp / "bin/Trash/files" / name; }

  TrashOptions trash;
};

// --- reading the journal ---------------------------------------------------------------

TEST_F(Undo, TheJournalIsTheStoredFormOldestFirstAndNeverWaitsForDiskWork) {
  const auto folder = temp.folder("home/Docs/New");
  auto entry = created("e1", folder);
  auto tags = tagged("e2", temp.file("home/Docs/t.txt", "t"), {}, {"Red\n6"});
  journal({entry, tags});
  const auto reply = commands::assistant_journal(assistant);
  ASSERT_TRUE(reply) << reply.error();
  const auto list = json::parse(reply->to_json());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "e1");
  EXPECT_EQ(list[0]["createdFolder"], true);
  EXPECT_EQ(list[0]["stamp"]["identity"], entry.stamp.identity);
  // Inside the raw string, \n is a JSON escape that the parser turns into a newline, so it equals
  // the newline in the C++ literal given to tagged() above.
  EXPECT_EQ(list[1]["tags"], json::parse(R"({"before":[],"after":["Red\n6"]})"));
  EXPECT_EQ(list[1]["createdFolder"], false);
  // entry_of() sets no source keys, and an unset value is left out of the JSON instead of
  // appearing as null.
  EXPECT_FALSE(list[1].contains("sourceKeys"));

  {
    // The claim is held until the end of this block. Meanwhile the journal answers busy at once,
    // and the same call succeeds after the block has released the disk.
    auto claim = assistant.claim_disk();
    ASSERT_TRUE(claim);
    EXPECT_EQ(commands::assistant_journal(assistant).error(), "assistant_disk_busy");
  }
  EXPECT_TRUE(commands::assistant_journal(assistant));
  close_live();
  EXPECT_EQ(commands::assistant_journal(assistant).error(), "assistant_path_denied");
}

// --- undo order and its frame ------------------------------------------------------------

TEST_F(Undo, OnlyTheNewestEntryIsUndoneAndAnyOtherIdChangesNothing) {
  const auto older = temp.folder("home/Docs/Older");
  const auto newer = temp.folder("home/Docs/Newer");
  journal({created("e1", older), created("e2", newer)});
  // The whole file is kept for comparison, so a refused undo that altered even one byte of the
  // store would show.
  const auto bytes = read(store_path);
  // One id that is in the journal but not the newest, one that is not in it, and an empty one. All
  // three get the same reply.
  for (const char* id : {"e1", "unknown", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(undo(id), "assistant_undo_order");
    EXPECT_TRUE(fs::is_directory(older));
    EXPECT_TRUE(fs::is_directory(newer));
    EXPECT_EQ(ids(live().store.journal), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(read(store_path), bytes);
  }
  // Newest first, one at a time.
  EXPECT_EQ(undo("e2"), "null");
  // With e2 gone, e1 has become the newest and may be undone. The repeat on the next line finds an
  // empty journal and gets the order error, not a reply of its own.
  EXPECT_EQ(undo("e1"), "null");
  EXPECT_EQ(undo("e1"), "assistant_undo_order");
  EXPECT_TRUE(on_disk().journal.empty());
}

TEST_F(Undo, AStoppedActivityAndAHeldDiskAreRefusedBeforeAnything) {
  const auto folder = temp.folder("home/Docs/New");
  journal({created("e1", folder)});
  // An activity id that the assistant does not know counts as stopped, so the undo is refused
  // although nobody asked for a stop.
  EXPECT_EQ(undo("e1", "never registered"), "assistant_stopped");
  {
    auto claim = assistant.claim_disk();
    ASSERT_TRUE(claim);
    EXPECT_EQ(undo("e1"), "assistant_disk_busy");
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(live().store.journal.size(), 1u);
  // The session is closed last because the checks above read it through live().
  close_live();
  EXPECT_EQ(undo("e1"), "assistant_path_denied");
}

// --- created folders -------------------------------------------------------------------------

TEST_F(Undo, ACreatedFolderGoesToTheTrashOnlyWhileItIsTheSameEmptyFolder) {
  const struct {
    const char* name;
    const char* contents;  // a file put in the folder, or none
    bool replaced;         // another folder put under its name
    const char* reply;
  } cases[] = {
      {"empty", nullptr, false, "null"},
      {"a hidden file inside", ".DS_Store", false, "assistant_folder_not_empty"},
      {"an ordinary file inside", "notes.txt", false, "assistant_folder_not_empty"},
      {"replaced by another folder", nullptr, true, "assistant_file_changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a folder trashed in an earlier case would still lie under the same name and
    // spoil the check on trashed("New").
    fs::remove_all(temp / "bin");
    const auto folder = temp.folder("home/Docs/New");
    journal({created("e1", folder)});
    // The file goes in after the entry was made, as when a user fills the folder later. Adding it
    // also changes the folder's modification time, yet the expected reply is the one about
    // contents, not the one about a changed file.
    if (c.contents != nullptr) temp.file("home/Docs/New/" + std::string(c.contents), "x");
    if (c.replaced) {
      // The original is renamed and not deleted, so it keeps its inode and the new folder must get
      // another. After a deletion the file system could hand out the same number again, and the
      // two folders might look alike.
      fs::rename(folder, docs / "Kept");
      fs::create_directory(folder);
    }
    EXPECT_EQ(undo("e1"), c.reply);
    const bool undone = std::string(c.reply) == "null";
    EXPECT_EQ(fs::exists(folder), !undone);
    EXPECT_EQ(fs::is_directory(trashed("New")), undone);
    EXPECT_EQ(live().store.journal.size(), undone ? 0u : 1u);
    EXPECT_EQ(on_disk().journal.size(), undone ? 0u : 1u);
    fs::remove_all(folder);
    fs::remove_all(docs / "Kept");
  }
}

TEST_F(Undo, ACreatedFolderWithANameNearTheLimitGoesToTheTrash) {
  // Linux allows 255 bytes in a name. The folder's 250 fit, but with the 10 of ".trashinfo" the
  // trash's info file would need 260. The test therefore counts the items in the trash and does
  // not look for this name.
  const std::string name(250, 'n');
  const auto folder = temp.folder("home/Docs/" + name);
  journal({created("e1", folder)});
  EXPECT_EQ(undo("e1"), "null");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(live().store.journal.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(temp / "bin/Trash/files"), fs::directory_iterator()), 1);
}

// --- moves and renames ---------------------------------------------------------------------------

TEST_F(Undo, AMoveGoesBackWithItsCopyRecordsAndContentSources) {
  const auto folder = temp.folder("home/Docs/Project");
  const auto inside = temp.file("home/Docs/Project/a.txt", "a");
  // Only the parent folder is created. The target itself must not exist yet, because moved()
  // renames the project to it.
  const auto target = temp.folder("home/Docs/Archive") / "Project";
  const auto entry = moved("e1", folder, target);
  // One record lies below the moved folder and the other is the folder itself, so the undo has to
  // rewrite paths that start with the target as well as the path equal to it.
  journal({entry}, {record_at(kFile, target / "a.txt"), record_at(kInside, target)});
  // Registers a content source at the moved place. Without it there would be no source for the
  // undo to carry back.
  ASSERT_TRUE(remember_copy(assistant, kFile, target / "a.txt", content::Privacy::private_));

  EXPECT_EQ(undo("e1"), "null");
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(target));
  const auto session = live();
  EXPECT_TRUE(session.store.journal.empty());
  EXPECT_EQ(record(session.store.copy_journal, kFile)->path, inside.native());
  EXPECT_EQ(record(session.store.copy_journal, kInside)->path, folder.native());
  EXPECT_EQ(stored_record(kFile)->path, inside.native());
  EXPECT_EQ(stored_record(kInside)->path, folder.native());
  // The relocation it went back under stays pending until the recovery.
  const Store saved = on_disk();
  EXPECT_TRUE(saved.journal.empty());
  ASSERT_EQ(saved.source_relocations.size(), 1u);
  // The relocation runs opposite to the entry, from target to folder, and carries the entry's
  // stamp. It also has source keys, which the entry made here lacks.
  EXPECT_EQ(saved.source_relocations[0].from, target.native());
  EXPECT_EQ(saved.source_relocations[0].to, folder.native());
  EXPECT_EQ(saved.source_relocations[0].stamp, entry.stamp);
  EXPECT_TRUE(saved.source_relocations[0].source_keys);
  const auto paths = source_paths(assistant, kFile);
  // The loop below would pass on an empty list, so the list is first required to hold something.
  ASSERT_FALSE(paths.empty());
  for (const auto& path : paths) EXPECT_EQ(path, inside.native());
}

TEST_F(Undo, AMoveThatCannotGoBackKeepsItsEntryAndLeavesNoRelocation) {
  const struct {
    const char* name;
    // Runs after the move and its entry are made and before the undo, so each case disturbs a
    // state that could otherwise be undone.
    std::function<void(const fs::path& from, const fs::path& to)> meddle;
    const char* reply;
  } cases[] = {
      {"its old place taken", [](const fs::path& from, const fs::path&) { std::ofstream(from) << "other"; },
       "destination_exists"},
      {"the file edited since", [](const fs::path&, const fs::path& to) { std::ofstream(to, std::ios::app) << "more"; },
       "assistant_file_changed"},
      {"its old folder gone",
       [](const fs::path& from, const fs::path&) { fs::remove_all(from.parent_path()); },
       "assistant_path_denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from = temp.file("home/Docs/Old/a.txt", "a");
    const auto to = docs / "b.txt";
    journal({moved("e1", from, to)});
    c.meddle(from, to);
    const auto reply = undo("e1");
    // For the missing folder the test asks only that the undo fails, not with which code. The
    // other two cases must give exactly the reply in the table.
    if (std::string(c.reply) == "assistant_path_denied") {
      EXPECT_NE(reply, "null");
    } else {
      EXPECT_EQ(reply, c.reply);
    }
    EXPECT_TRUE(fs::exists(to));
    EXPECT_EQ(ids(live().store.journal), std::vector<std::string>{"e1"});
    EXPECT_TRUE(live().store.source_relocations.empty());
    EXPECT_TRUE(on_disk().source_relocations.empty());
    EXPECT_EQ(on_disk().journal.size(), 1u);
    fs::remove_all(docs / "Old");
    fs::remove(to);
  }
}

// The moved file is swapped for another under its name at each durable step
// before the move back, and between its last check and the move back: the
// other file stays where it is, the entry stays, no relocation is left.
TEST_F(Undo, AFileSwappedInUnderTheMovedNameIsNeverMovedBack) {
  const auto from = docs / "a.txt";
  const auto to = docs / "b.txt";
  // The approved file lives on as b.approved, which lets the test prove that it was left alone and
  // keeps its inode from being given to the newcomer.
  const auto swap_in = [&] {
    fs::rename(to, docs / "b.approved");
    std::ofstream(to) << "swapped in";
  };
  // Like undo(), but with the caller's options, since undo() always passes empty hooks and this
  // test has to act in the middle of the work.
  const auto undo_with = [&](const UndoOptions& options) {
    const auto reply = answer([&](Reply done) {
      undo_entry(assistant, workers, "e1", std::nullopt, options, std::move(done));
    });
    workers->join();
    return reply;
  };
  // The durable steps before the move back, as an undisturbed undo meets them.
  std::vector<std::string> steps;
  temp.file("home/Docs/a.txt", "approved");
  journal({moved("e1", from, to)});
  ASSERT_EQ(undo_with(UndoOptions{trash, {[&](std::string_view step) { steps.emplace_back(step); }, {}}, {}}), "null");
  // Drops "moved back" and all that follows it, because a swap after the move back is not what
  // this test is about.
  steps.erase(std::ranges::find(steps, "moved back"), steps.end());
  ASSERT_FALSE(steps.empty());
  // This extra name stands for a moment the probe does not report. With n recorded steps the loop
  // runs n + 1 times, and the round at index n swaps through the last callback of the options
  // instead of the probe.
  steps.emplace_back("(just before the move back)");
  for (std::size_t at = 0; at < steps.size(); ++at) {
    SCOPED_TRACE("swapped at " + steps[at] + " #" + std::to_string(at));
    // In the first round this removes the file that the undisturbed undo put back. In later rounds
    // nothing is there, and remove() does no harm.
    fs::remove(from);
    temp.file("home/Docs/a.txt", "approved");
    journal({moved("e1", from, to)});
    const bool last = at + 1 == steps.size();
    std::size_t seen = 0;
    UndoOptions options{trash,
                        {[&](std::string_view) {
                           // seen counts the steps met so far, so the swap happens once, at step
                           // number at. With at = 0 it is the very first step. In the last round
                           // the short circuit keeps the probe idle.
                           if (!last && seen++ == at) swap_in();
                         },
                         {}},
                        [&] {
                          if (last) swap_in();
                        }};
    // The undisturbed undo's relocation stays pending; no other is added.
    const auto pending = on_disk().source_relocations.size();
    EXPECT_EQ(undo_with(options), "assistant_file_changed");
    EXPECT_EQ(read(to), "swapped in");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read(docs / "b.approved"), "approved");
    EXPECT_EQ(ids(live().store.journal), std::vector<std::string>{"e1"});
    EXPECT_EQ(live().store.source_relocations.size(), pending);
    EXPECT_EQ(on_disk().source_relocations.size(), pending);
    fs::remove(to);
    fs::remove(docs / "b.approved");
  }
}

TEST_F(Undo, AStopRightBeforeTheMoveTakesItsRelocationBack) {
  const auto from = temp.file("home/Docs/a.txt", "a");
  const auto to = docs / "b.txt";
  journal({moved("e1", from, to)});
  // The undo below works on this copy, while the assistant's own session stays as it was. The
  // results are therefore read from the copy and from the store file, to which the copy saves as
  // well.
  Session copy = live();
  auto run = std::make_shared<RunState>();
  // The ticket is built by hand around run, so the probe can set the stop flag while the undo is
  // under way.
  const Ticket ticket(std::nullopt, run, std::make_shared<std::atomic<std::uint64_t>>(0),
                      std::make_shared<std::atomic<bool>>(false));
  int saves = 0;
  // The stop comes as soon as the relocation is on disk.
  const persistence::Probe probe{[&](std::string_view step) {
                                   // Only the first "folder synced" sets the stop. Taking the
                                   // relocation back has to be saved too, and the later syncs must
                                   // not matter. Other steps do not raise the counter.
                                   if (step == "folder synced" && ++saves == 1) run->stop = true;
                                 },
                                 {}};
  // The move has not happened yet, so the stop must leave the file at to, keep the entry, and
  // clear the relocation both in memory and on disk.
  EXPECT_EQ(undo_checked(copy, "e1", ticket, *assistant.policies(), UndoOptions{trash, probe, {}}).error(),
            "assistant_stopped");
  EXPECT_TRUE(fs::exists(to));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_TRUE(copy.store.source_relocations.empty());
  EXPECT_EQ(copy.store.journal.size(), 1u);
  EXPECT_TRUE(on_disk().source_relocations.empty());
}

// --- tag changes ------------------------------------------------------------------------------------

TEST_F(Undo, ATagChangeGoesBackOrOnlyItsEntryGoesWhenItWasNeverWritten) {
  const std::vector<std::string> before{"Work\n4"};
  const std::vector<std::string> after{"Work\n4", "Red\n6"};
  const struct {
    const char* name;
    std::vector<std::string> now;  // the file's tags when undone
    const char* reply;
  } cases[] = {
      {"written", after, "null"},
      {"never written", before, "null"},
      {"changed by the user to a third value", {"Blue\n4"}, "assistant_file_changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = temp.file("home/Docs/t.txt", "t");
    journal({tagged("e1", file, before, after)});
    // The stamp was taken inside tagged(), before this write, and the first two cases must still
    // succeed. Writing tags alone may therefore not make a file count as changed. Only the tag
    // lists decide here.
    set_tags(file, c.now);
    EXPECT_EQ(undo("e1"), c.reply);
    const bool undone = std::string(c.reply) == "null";
    EXPECT_EQ(tags_of(file), undone ? before : c.now);
    EXPECT_EQ(live().store.journal.size(), undone ? 0u : 1u);
    EXPECT_EQ(on_disk().journal.size(), undone ? 0u : 1u);
    fs::remove(file);
  }
}

// The test above compares tag lists, which cannot tell an absent attribute from an empty one. Here
// the attribute itself is asked for, so an undo that wrote an empty list would fail.
TEST_F(Undo, ATagChangeNeverWrittenWritesNothing) {
  const auto file = temp.file("home/Docs/t.txt", "t");
  // Built by hand because tagged() would really write the new tags, and this file must never have
  // had any.
  auto entry = entry_of("e1", file, file, stamp(file).value());
  entry.tags = TagChange{{}, {"Red\n6"}};
  journal({entry});
  ASSERT_FALSE(has_tag_attribute(file));
  EXPECT_EQ(undo("e1"), "null");
  EXPECT_FALSE(has_tag_attribute(file));
  EXPECT_TRUE(live().store.journal.empty());
}

TEST_F(Undo, ATagChangeOfAFileEditedSinceIsRefused) {
  const auto file = temp.file("home/Docs/t.txt", "t");
  journal({tagged("e1", file, {}, {"Red\n6"})});
  // The tags still equal the recorded after list, so the edit of the contents is the only ground
  // for refusal.
  std::ofstream(file, std::ios::app) << "more";
  EXPECT_EQ(undo("e1"), "assistant_file_changed");
  EXPECT_EQ(tags_of(file), std::vector<std::string>{"Red\n6"});
}

// --- reconciliation at opening ------------------------------------------------------------------------

TEST_F(Undo, OpeningDropsOnlyTheMovesThatNeverHappened) {
  const auto folder = temp.folder("home/Docs/New");
  const auto gone = temp.folder("home/Docs/Gone");
  const auto file = temp.file("home/Docs/t.txt", "t");
  const auto renamed = moved("happened", temp.file("home/Docs/a.txt", "a"), docs / "b.txt");
  const auto c = temp.file("home/Docs/c.txt", "c");
  // The one entry that opening may drop: the object at from still fits the stamp and nothing
  // exists at to, so the move was recorded but never done.
  const auto never = entry_of("never", c, docs / "d.txt", stamp(c).value());
  // The object at from is another one: something did happen there.
  const auto e = temp.file("home/Docs/e.txt", "e");
  auto other = entry_of("other", e, docs / "f.txt", stamp(e).value());
  // A false modification time makes the object at from differ from the recorded one. That is no
  // proof that the move never happened, so the entry stays.
  other.stamp.modified = "1";
  Store store;
  store.roots = {docs};
  store.journal = {created("folder", folder), created("folder gone", gone), tagged("tags", file, {}, {"Red\n6"}),
                   renamed, other, never};
  // Removed only now, because created() above had to stamp the folder. Its entry is kept even
  // though the folder is gone.
  fs::remove(gone);
  stored(store);
  ASSERT_EQ(open(), json::array({docs.string()}).dump());
  const std::vector<std::string> kept{"folder", "folder gone", "tags", "happened", "other"};
  EXPECT_EQ(ids(live().store.journal), kept);
  EXPECT_EQ(ids(on_disk().journal), kept);
}

TEST_F(Undo, OpeningLeavesAJournalThatChecksOutUnwritten) {
  const auto folder = temp.folder("home/Docs/New");
  Store store;
  store.roots = {docs};
  store.journal = {created("folder", folder), moved("happened", temp.file("home/Docs/a.txt", "a"), docs / "b.txt")};
  stored(store);
  // A save puts a new file in place of the store by renaming, which gives it another inode. The
  // same inode before and after opening shows that nothing was written.
  struct stat before {};
  ASSERT_EQ(::stat(store_path.c_str(), &before), 0);
  ASSERT_EQ(open(), json::array({docs.string()}).dump());
  struct stat after {};
  ASSERT_EQ(::stat(store_path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(live().store.journal.size(), 2u);
}

TEST_F(Undo, AnEntryBeyondTheGrantedRootsIsKept) {
  const auto outside = temp.file("elsewhere/a.txt", "a");
  Store store;
  store.roots = {docs};
  // Taken alone this entry looks like a move that never happened, since the file is still at from
  // and to is missing. It stays because both paths lie outside the granted root.
  store.journal = {entry_of("outside", outside, temp / "elsewhere/b.txt", stamp(outside).value())};
  stored(store);
  ASSERT_EQ(open(), json::array({docs.string()}).dump());
  EXPECT_EQ(live().store.journal.size(), 1u);
}

// --- clearing at closing -------------------------------------------------------------------------------

TEST_F(Undo, PruningEmptiesGrantsAndJournalInTheStoreAndItsBackupAlike) {
  const auto folder = temp.folder("home/Docs/New");
  Store store;
  store.roots = {docs};
  store.whole_mac = true;
  store.whole_roots = {home};
  store.declined_volumes = {volumes::Volume{"/mnt/x", "1", "2", true, true, true, "ext4"}};
  store.protection_uncertain = true;
  store.journal = {created("folder", folder)};
  store.source_relocations = {entry_of("pending", docs / "a", docs / "b", Stamp{1, "2", "3:4"})};
  Session session;
  session.store_path = store_path;
  session.store = store;
  ASSERT_TRUE(session.save());
  // A save keeps the previous store as the backup, so it takes two saves of the same contents
  // before the backup holds the grants and the journal as well.
  ASSERT_TRUE(session.save());  // a backup holding the grants

  ASSERT_TRUE(prune_session(session));
  const auto bytes = read(store_path);
  EXPECT_EQ(read(persistence::backup(store_path)), bytes);
  const auto pruned = persistence::parse_store(bytes);
  ASSERT_TRUE(pruned);
  EXPECT_TRUE(pruned->roots.empty());
  EXPECT_TRUE(pruned->whole_roots.empty());
  EXPECT_TRUE(pruned->whole_volumes.empty());
  EXPECT_TRUE(pruned->declined_volumes.empty());
  EXPECT_TRUE(pruned->journal.empty());
  EXPECT_FALSE(pruned->whole_mac);
  // The uncertain protection and the pending relocation are neither grants nor journal entries, so
  // they must outlive the pruning.
  EXPECT_TRUE(pruned->protection_uncertain);
  EXPECT_EQ(pruned->source_relocations, store.source_relocations);
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(Undo, AFailedBackupWriteIsReportedAfterTheStoreWasPruned) {
  Session session = live();
  session.store.journal = {entry_of("e", docs / "a", docs / "b", Stamp{1, "2", "3:4"})};
  ASSERT_TRUE(session.save());
  ASSERT_TRUE(session.save());
  int renames = 0;
  // The store's replace goes through; the backup's fails.
  const persistence::Probe probe{{}, [&](std::string_view step) { return step == "renamed" && ++renames == 2; }};
  EXPECT_EQ(prune_session(session, probe).error(), "file_io");
  EXPECT_TRUE(on_disk().journal.empty());
  // The backup still holds the entry from the second save above, which shows that its replacement
  // did not go through.
  EXPECT_EQ(persistence::parse_store(read(persistence::backup(store_path)))->journal.size(), 1u);
}

// --- crashes at every durable step of an undo ---------------------------------------------------------

// Runs the undo of the store's newest entry as a fresh process would, each
// durable step told to hook.
int undo_in_child(const fs::path& store_path, const fs::path& root, const TrashOptions& trash,
                  const velun_test::StepHook& hook) {
  auto loaded = persistence::load(store_path, false);
  // Exit codes for the parent: 2 when there is nothing to undo or the store cannot be read, 3 when
  // the undo fails, 0 when it succeeds.
  if (!loaded || loaded->journal.empty()) return 2;
  Session session;
  session.instance = "child";
  session.store_path = store_path;
  session.store = std::move(*loaded);
  // No opening takes place here that would grant folders, so the root is set directly.
  session.store.roots = {root};
  const Ticket ticket(std::nullopt, std::make_shared<RunState>(), std::make_shared<std::atomic<std::uint64_t>>(0),
                      std::make_shared<std::atomic<bool>>(false));
  content::SharedPolicies policies;
  // The id is copied, as a reference into the journal would dangle once the undo removes the
  // entry.
  const auto id = session.store.journal.back().id;
  return undo_checked(session, id, ticket, policies, UndoOptions{trash, persistence::Probe{hook, {}}, {}}) ? 0 : 3;
}

class UndoCrash : public Undo {
 protected:
  // Every store and copy-record file is readable as it stands; the session
  // opens in a fresh assistant, which is answered.
  std::unique_ptr<Assistant> reopened() {
    workers->join();
    EXPECT_TRUE(persistence::load(store_path, false)) << "the store is unreadable";
    for (const auto& entry : fs::directory_iterator(persistence::copies_folder(store_path))) {
      // Only finished records are parsed. Whatever else a killed write leaves in the folder is
      // passed over.
      if (entry.path().extension() == ".json") {
        EXPECT_TRUE(persistence::parse_copy(read(entry.path()))) << entry.path();
      }
    }
    // A new assistant with policies of its own holds nothing from before the kill, so everything
    // it knows was read back from the disk during opening.
    auto fresh = std::make_unique<Assistant>(std::make_shared<content::SharedPolicies>());
    EXPECT_EQ(answer([&](Reply reply) { open_session(*fresh, workers, kSessionUser, data, std::move(reply)); }),
              json::array({docs.string()}).dump());
    return fresh;
  }
  static std::vector<JournalEntry> journal_of(Assistant& opened) {
    auto slot = opened.session()->lock();
    return slot && **slot ? (**slot)->store.journal : std::vector<JournalEntry>{};
  }
  std::string undo_in(Assistant& opened, const std::string& id) {
    const auto reply = answer([&](Reply done) {
      undo_entry(opened, workers, id, std::nullopt, UndoOptions{trash, {}, {}}, std::move(done));
    });
    workers->join();
    return reply;
  }
  // A store holding entry (and records) as the previous session left it.
  void start_from(const JournalEntry& entry, const std::vector<CopyRecord>& records = {}) {
    // Work still running from an earlier round could otherwise write over the store prepared here.
    workers->join();
    Store store;
    store.roots = {docs};
    store.journal = {entry};
    store.copy_journal = records;
    stored(store);
  }
};

TEST_F(UndoCrash, ACreatedFolderIsEitherInPlaceAndUndoableOrInTheTrash) {
  const auto folder = docs / "New";
  const auto prepare = [&] {
    fs::remove_all(temp / "bin");
    fs::remove_all(folder);
    fs::create_directory(folder);
    start_from(created("e1", folder));
  };
  // prepare rebuilds the starting state, the second function is the run that gets killed, the
  // third checks what a kill at the given step left, and the last one gets the exit status,
  // expected to be 0. The step names come back for the check at the end.
  const auto steps = velun_test::kill_at_every_step(
      prepare, [&](const velun_test::StepHook& hook) { return undo_in_child(store_path, docs, trash, hook); },
      [&](const std::string& step) {
        auto opened = reopened();
        const auto journal = journal_of(*opened);
        if (fs::exists(folder)) {
          // That step is reported after the folder has gone, so a kill there cannot leave it in
          // place.
          EXPECT_NE(step, "folder trashed");
          ASSERT_EQ(ids(journal), std::vector<std::string>{"e1"});
          EXPECT_EQ(undo_in(*opened, "e1"), "null");
        } else {
          EXPECT_TRUE(fs::is_directory(trashed("New")));
          // Killed before the entry's removal was saved: it stays, and can
          // no longer be undone.
          if (!journal.empty()) {
            EXPECT_NE(undo_in(*opened, "e1"), "null");
          }
          // Holds for both cases: an empty journal stays empty, and a refused undo does not remove
          // the entry that was left over.
          EXPECT_EQ(journal_of(*opened).size(), journal.size());
        }
      },
      [&](int status) { EXPECT_EQ(status, 0); });
  // Makes sure the decisive step was really among the kill points. Without it the test could pass
  // while never stopping there.
  EXPECT_NE(std::find(steps.begin(), steps.end(), "folder trashed"), steps.end());
}

TEST_F(UndoCrash, AMoveIsEitherStillUndoableOrBackWithItsRecordsAndSources) {
  const auto from = docs / "Old/a.txt";
  const auto to = docs / "b.txt";
  const auto prepare = [&] {
    fs::remove_all(docs);
    fs::create_directories(docs / "Old");
    std::ofstream(from) << "a";
    // The order matters: moved() stamps the file at from and takes it to to, and record_at()
    // further down needs it there.
    const auto entry = moved("e1", from, to);
    // The content sources start afresh too, with the file's source at to.
    fs::remove_all(data / "assistant");
    start_from(entry, {record_at(kFile, to)});
    // The parent opens the session once to register the file's source. The join further down lets
    // that work finish before the run to be killed starts from these files.
    auto opened = reopened();
    ASSERT_TRUE(remember_copy(*opened, kFile, to, content::Privacy::private_));
    workers->join();
  };
  const auto expect_at = [&](Assistant& opened, const fs::path& path) {
    auto slot = opened.session()->lock();
    ASSERT_TRUE(slot && **slot);
    const auto& session = ***slot;
    // The undo leaves its relocation pending, so this holds only because the opening has settled
    // it, whichever way the file ended up.
    EXPECT_TRUE(session.store.source_relocations.empty());
    EXPECT_EQ(record(session.store.copy_journal, kFile)->path, path.native());
    EXPECT_EQ(stored_record(kFile)->path, path.native());
  };
  const auto steps = velun_test::kill_at_every_step(
      prepare, [&](const velun_test::StepHook& hook) { return undo_in_child(store_path, docs, trash, hook); },
      [&](const std::string&) {
        auto opened = reopened();
        // The place of the file alone decides which outcome to expect, not the name of the step.
        // The checks in both branches want it in exactly one of the two places.
        if (fs::exists(to)) {
          // Not moved back: the entry stands and works.
          EXPECT_FALSE(fs::exists(from));
          ASSERT_EQ(ids(journal_of(*opened)), std::vector<std::string>{"e1"});
          expect_at(*opened, to);
          for (const auto& path : source_paths(*opened, kFile)) EXPECT_EQ(path, to.native());
          EXPECT_EQ(undo_in(*opened, "e1"), "null");
          EXPECT_TRUE(fs::exists(from));
        } else {
          // Moved back: the entry is gone (undone, or reconciled away) and
          // everything names the old place.
          EXPECT_TRUE(fs::exists(from));
          // After a kill between the move back and the saving of the journal, the file is at from
          // with a fitting stamp and to is missing. That looks like a move that never happened, so
          // the opening drops the entry.
          EXPECT_TRUE(journal_of(*opened).empty());
          expect_at(*opened, from);
          const auto paths = source_paths(*opened, kFile);
          EXPECT_FALSE(paths.empty());
          for (const auto& path : paths) EXPECT_EQ(path, from.native());
        }
      },
      [&](int status) { EXPECT_EQ(status, 0); });
  EXPECT_NE(std::find(steps.begin(), steps.end(), "moved back"), steps.end());
}

TEST_F(UndoCrash, ATagChangeIsEitherUndoneOrItsEntryOnlyRemovesItself) {
  const auto file = docs / "t.txt";
  const std::vector<std::string> before{"Work\n4"};
  const auto prepare = [&] {
    fs::remove(file);
    std::ofstream(file) << "t";
    // Sets the tags that the entry will name as its before list, so the recorded change is a true
    // one.
    set_tags(file, before);
    start_from(tagged("e1", file, before, {"Red\n6"}));
  };
  const auto steps = velun_test::kill_at_every_step(
      prepare, [&](const velun_test::StepHook& hook) { return undo_in_child(store_path, docs, trash, hook); },
      [&](const std::string&) {
        auto opened = reopened();
        // A remaining entry finds either the new tags, which the undo takes back, or the old ones,
        // where only the entry is removed. Both answer "null", so the step of the kill makes no
        // difference.
        if (!journal_of(*opened).empty()) {
          EXPECT_EQ(undo_in(*opened, "e1"), "null");
        }
        EXPECT_TRUE(journal_of(*opened).empty());
        EXPECT_EQ(tags_of(file), before);
      },
      [&](int status) { EXPECT_EQ(status, 0); });
  // Proves that one kill came right after the tags were written, the moment when the file is
  // already restored while its entry may still be in the store.
  EXPECT_NE(std::find(steps.begin(), steps.end(), "tags written"), steps.end());
}

}  // namespace
}  // namespace velun_lib::assistant
