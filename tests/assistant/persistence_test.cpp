// The store files, the copy index, the copy-record files and loading.
#include "assistant/persistence.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <variant>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/kill_points.hpp"
#include "support/temp_folder.hpp"

namespace velun_lib::assistant::persistence {
namespace {

namespace fs = std::filesystem;

// A file that is absent or cannot be opened reads as an empty string here, so an exact comparison
// with non-empty text fails and no exception is raised. Binary mode keeps "\r\n" as it is, since
// the tests compare exact bytes.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// directory_iterator gives its entries in an unspecified order, so the names are sorted; an
// expected list has to be sorted the same way before it is compared.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Looks at the direct entries of the folder, not at subfolders. A true result after a replace
// means that a temporary file was left behind.
bool has_pending(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().ends_with(".pending")) return true;
  return false;
}

// Path and name derive from the id, so two calls with the same id give equal records and a test
// can rebuild the expected value instead of keeping it. Pass std::nullopt as the second argument
// for a record that does not know its original.
CopyRecord record(std::string id, std::optional<Stamp> original = Stamp{4, "12", "1:2"}) {
  return CopyRecord{id, "/home/u/" + id, id + ".txt", std::move(original), std::nullopt, std::nullopt};
}

// The result of serialise_store is dereferenced unchecked, so the roots passed in have to be valid
// UTF-8.
std::string store_text(std::vector<std::string> roots = {}) {
  Store store;
  for (auto& root : roots) store.roots.emplace_back(root);
  return *serialise_store(store);
}

// Declared here because tests above the definition call it. It returns void because the ASSERT
// macros need that; a failure inside ends the helper, not the test that called it.
void write_consistent(const Session& open, const std::vector<CopyRecord>& records);

// Members are initialised in the order they are declared: folder needs temp, and store needs
// folder. The data folder exists when a test starts, while u.json is just a path until something
// writes it.
struct Fixture : ::testing::Test {
  velun_test::TempFolder temp;
  fs::path folder = temp.folder("data/assistant");
  fs::path store = folder / "u.json";
  // Every call builds a new session with nothing but the path set, so changes made to one session
  // in memory do not reach the next. What tests share is the files on disk.
  Session session() const {
    Session open;
    open.store_path = store;
    return open;
  }
};

TEST(StoreNames, DeriveFromTheStorePath) {
  // When the parent folder is named "assistant", the marker goes beside that folder and not into
  // it. It therefore survives the removal of the folder, which is why tests that start over delete
  // it separately.
  EXPECT_EQ(marker("/D/assistant/U.json"), fs::path("/D/assistant-protection-U.known"));
  EXPECT_EQ(marker("/D/other/U.json"), fs::path("/D/other/assistant-protection-U.known"));
  // A bare file name has no parent, so the marker falls back to the current folder, written as
  // "./".
  EXPECT_EQ(marker("U.json"), fs::path("./assistant-protection-U.known"));
  EXPECT_EQ(backup("/D/assistant/U.json"), fs::path("/D/assistant/U.json.bak"));
  EXPECT_EQ(index_path("/D/assistant/U.json"), fs::path("/D/assistant/U.known"));
  const auto path = record_path("/D/assistant/U.json", "file-1");
  EXPECT_EQ(path.parent_path(), fs::path("/D/assistant/U.copies"));
  EXPECT_EQ(path.filename().string(), sha256_hex("file-1") + ".json");
  // 64 hexadecimal digits plus the five characters of ".json" make 69. Hashing keeps the name at
  // this length and free of path separators, whatever the id contains.
  EXPECT_EQ(path.filename().string().size(), 69u);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(StoreForms, WriteCompactInTheirKeyOrder) {
  Store store;
  store.whole_mac = true;
  store.roots = {"/home/u/Documents"};
  // Filled in on purpose: the exact text expected below has no copy_journal key, which shows that
  // the records are left out of the store file.
  store.copy_journal = {record("a")};
  store.journal = {JournalEntry{std::vector<SourceKey>{{"f", 2}}, true, TagChange{{"Red"}, {}}, "j1", "/a", "/b",
                                Stamp{1, "2", "3:4"}, 9}};
  // The whole text is compared, so a changed key order, an added space or an extra key fails the
  // test. Empty lists are written as [], but the empty source_relocations is left out altogether.
  EXPECT_EQ(*serialise_store(store),
            R"({"whole_mac":true,"whole_roots":[],"whole_volumes":[],"declined_volumes":[],)"
            R"("protection_uncertain":false,"roots":["/home/u/Documents"],"journal":[{"sourceKeys":[["f",2]],)"
            R"("createdFolder":true,"tags":{"before":["Red"],"after":[]},"id":"j1","from":"/a","to":"/b",)"
            R"("stamp":{"size":1,"modified":"2","identity":"3:4"},"createdAt":9}]})");
  // An optional field without a value is written as null and its key stays, unlike the empty
  // relocations of a store.
  EXPECT_EQ(*serialise_copy(record("a", std::nullopt)),
            R"({"fileId":"a","path":"/home/u/a","name":"a.txt","original":null,"unavailableAt":null,"reason":null})");
  // A round trip keeps everything but the copy records, which live in files.
  auto back = parse_store(*serialise_store(store));
  ASSERT_TRUE(back);
  store.copy_journal.clear();
  EXPECT_EQ(back->journal, store.journal);
  EXPECT_EQ(back->roots, store.roots);
  EXPECT_TRUE(back->whole_mac);
}

TEST(StoreForms, DefaultsAndTheRelocationsLast) {
  // Inside this test the name read means the parsed result and hides the file helper above.
  const auto read = parse_store(
      R"({"roots":[],"journal":[{"id":"j","from":"/a","to":"/a","stamp":{"size":1,"modified":"2","identity":"3:4"}}],)"
      R"("future":true})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->whole_mac || read->protection_uncertain);
  EXPECT_TRUE(read->whole_roots.empty() && read->whole_volumes.empty() && read->declined_volumes.empty());
  EXPECT_TRUE(read->copy_journal.empty() && read->source_relocations.empty());
  ASSERT_EQ(read->journal.size(), 1u);
  // The entry in the text has neither createdFolder nor createdAt. They come back as false and 0,
  // and are then written out explicitly below.
  EXPECT_FALSE(read->journal[0].created_folder);
  EXPECT_EQ(read->journal[0].created_at, 0u);
  // The unknown key does not survive; one relocation is written last.
  Store store = *read;
  // Reuses the journal entry, as both lists hold the same type. It has no source keys and no tags,
  // so those two keys are absent from the expected text.
  store.source_relocations = store.journal;
  const std::string written = *serialise_store(store);
  EXPECT_EQ(written.find("future"), std::string::npos);
  // The leading comma in the expected ending shows that other keys come before the relocations,
  // and the closing brace that nothing follows them.
  EXPECT_TRUE(written.ends_with(R"(,"source_relocations":[{"createdFolder":false,"id":"j","from":"/a","to":"/a",)"
                                R"("stamp":{"size":1,"modified":"2","identity":"3:4"},"createdAt":0}]})"))
      << written;
  // A stored stamp with a key given twice is refused.
  EXPECT_FALSE(parse_store(
      R"({"roots":[],"journal":[{"id":"j","from":"/a","to":"/a","stamp":{"size":1,"size":1,"modified":"2","identity":"3:4"}}]})"));
}

TEST(StoreClock, MillisecondsSinceTheEpochAndNothingBefore) {
  using namespace std::chrono;
  // The 999 microseconds are cut off, not rounded: 1700000000123.999 ms gives 1700000000123.
  EXPECT_EQ(velun_lib::assistant::now_ms(system_clock::time_point(milliseconds(1'700'000'000'123) + microseconds(999))),
            1'700'000'000'123u);
  // The result is unsigned, so -5000 ms would turn into a huge number if it were converted
  // directly. A time before the epoch gives 0 instead.
  EXPECT_EQ(velun_lib::assistant::now_ms(system_clock::time_point(-seconds(5))), 0u);
  EXPECT_EQ(velun_lib::assistant::now_ms(system_clock::time_point(-microseconds(1))), 0u);
}

TEST(StoreForms, ReadStrictly) {
  struct Case {
    const char* text;
    bool store;
  };
  // The accepted texts show the limits of tolerance: unknown keys, whitespace after the closing
  // brace, and copy records with just fileId, path and name. Among those refused are a stamp
  // without its identity, a negative createdAt and an empty text.
  const Case cases[] = {
      {R"({"roots":[],"journal":[]})", true},
      {R"({"roots":[],"journal":[],"unknown":{"x":1}} )" "\r\n\t", true},
      {R"({"roots":[],"journal":[],"copy_journal":[{"fileId":"a","path":"/p","name":"n"}]})", true},
      {R"({"roots":[]})", false},                                 // journal required
      {R"({"roots":[],"journal":[],"roots":[]})", false},         // a key twice
      {R"({"roots":[],"journal":[]} x)", false},                  // trailing text
      {R"({"roots":[],"journal":[],"whole_mac":1})", false},      // wrong type
      {R"({"roots":[],"journal":[{"id":"j","from":"/a","to":"/b","stamp":{"size":1,"modified":"2"}}]})", false},
      {R"({"roots":[],"journal":[{"id":"j","from":"/a","to":"/b","stamp":{"size":1,"modified":"2","identity":"3"},"createdAt":-1}]})",
       false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_store(c.text).has_value(), c.store) << c.text;
  // An explicit null for the original is accepted, while a missing name or a repeated one is
  // refused.
  EXPECT_TRUE(parse_copy(R"({"fileId":"a","path":"/p","name":"n","original":null})"));
  EXPECT_FALSE(parse_copy(R"({"fileId":"a","path":"/p"})"));
  EXPECT_FALSE(parse_copy(R"({"fileId":"a","path":"/p","name":"n","name":"m"})"));
  // A path that is not UTF-8 cannot be written.
  Store bad;
  bad.roots = {fs::path(std::string("/x\xff"))};
  // The byte 0xff cannot occur in UTF-8. Serialising reports an error here instead of replacing
  // the byte, which would store a path that names a different file.
  EXPECT_EQ(serialise_store(bad).error(), "file_io");
}

// The steps build on one another: each replace starts from the store and backup that the step
// before left, so reordering them changes what the later checks mean.
TEST_F(Fixture, DurableReplaceKeepsOnlyValidBackupsOfTheSameKind) {
  const std::string older = store_text({"/old"});
  const std::string next = store_text({"/new"});
  // A missing file: created, no backup.
  ASSERT_TRUE(durable(store, older));
  EXPECT_EQ(read(store), older);
  EXPECT_FALSE(fs::exists(backup(store)));
  // A valid store becomes the backup.
  ASSERT_TRUE(durable(store, next));
  EXPECT_EQ(read(backup(store)), older);
  // A damaged store never overwrites the good backup.
  temp.file("data/assistant/u.json", "{damaged");
  // Copying the damaged text over the backup would destroy the last good version. The backup
  // therefore stays at "/old", although a newer valid store was written in between.
  ASSERT_TRUE(durable(store, next));
  EXPECT_EQ(read(backup(store)), older);
  // A copy record in the place of a store does not pass as its backup.
  temp.file("data/assistant/u.json", *serialise_copy(record("a")));
  // A copy record is well-formed JSON, so a check of the syntax alone would let it become the
  // backup. The old contents have to parse as a store.
  ASSERT_TRUE(durable(store, next));
  EXPECT_EQ(read(backup(store)), older);
  EXPECT_EQ(read(store), next);
  struct stat info {};
  ASSERT_EQ(::stat(store.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 lets the owner read and
  // write and gives nothing to group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A backup never gets a backup of its own.
  ASSERT_TRUE(durable(backup(store), next));
  // Without this exception, replacing u.json.bak would start a chain of backups of backups.
  EXPECT_FALSE(fs::exists(folder / "u.json.bak.bak"));
  // Any other file is kept whatever it holds.
  temp.file("data/assistant/u.known", "not an index");
  ASSERT_TRUE(durable(index_path(store), "1\n"));
  // The validity check applies to stores. The old text of an index becomes the backup even though
  // it would not parse as an index.
  EXPECT_EQ(read(backup(index_path(store))), "not an index");
  EXPECT_FALSE(has_pending(folder));
}

TEST_F(Fixture, DurableReplaceInAMissingFolderCreatesNothing) {
  const fs::path missing = temp / "nowhere/u.json";
  // The parent folder has to exist already. The replace reports an error and does not create it,
  // as the next check shows.
  EXPECT_EQ(durable(missing, "{}").error(), "file_io");
  EXPECT_FALSE(fs::exists(temp / "nowhere"));
  // A bare file name has an empty parent path and is refused as well.
  EXPECT_EQ(durable("u.json", "{}").error(), "file_io");
}

TEST_F(Fixture, DurableReplaceFailingAtAnyStepLeavesTheFileAndItsBackup) {
  const std::string first = store_text({"/first"});
  const std::string second = store_text({"/second"});
  const std::string third = store_text({"/third"});
  std::vector<std::string> steps;
  ASSERT_TRUE(durable(store, first));
  // The first function of the probe is told the name of each step. Recording happens on the second
  // write because a store then exists, so the steps that make a backup are in the list too.
  ASSERT_TRUE(durable(store, second, Probe{[&](std::string_view step) { steps.emplace_back(step); }, {}}));
  ASSERT_FALSE(steps.empty());
  for (const auto& failing : steps) {
    SCOPED_TRACE(failing);
    // The second function of the probe makes a step fail by returning true for its name. One
    // failure is forced per round, at a step the successful run went through.
    const auto outcome = durable(store, third, Probe{{}, [&](std::string_view step) { return step == failing; }});
    EXPECT_EQ(outcome.error(), "file_io");
    EXPECT_FALSE(has_pending(folder));
    EXPECT_TRUE(parse_store(read(store)));
    // Just validity is checked here, since the backup may hold an earlier or a later version
    // depending on how far the replace got.
    EXPECT_TRUE(parse_store(read(backup(store))));
    // A failure here is still reported as an error, although the file has been replaced. A caller
    // cannot conclude from the error that the old contents are still there.
    if (failing == "folder synced") {
      // The rename is done: the new contents are in place.
      EXPECT_EQ(read(store), third);
      // Puts the second version back, because the next round expects it as the starting point. The
      // other failures leave it in place by themselves.
      ASSERT_TRUE(durable(store, second));
    } else {
      EXPECT_EQ(read(store), second);
    }
  }
}

// The backup starts as a second name of the replaced file; after a replace
// that fails at the last step it must still be a file of its own, or
// appends to the index in place would reach it.
TEST_F(Fixture, AFailedReplaceLeavesABackupApartFromTheFile) {
  const auto path = index_path(store);
  ASSERT_TRUE(durable(path, "1\n"));
  ASSERT_TRUE(durable(path, "1\n+a\n"));
  EXPECT_EQ(read(backup(path)), "1\n");
  // By the time this step fails the backup has already moved on from "1\n" to "1\n+a\n", while the
  // file still has its old contents. Both now hold the same text, which is when a shared file
  // would go unnoticed.
  const auto outcome = durable(path, "1\n+b\n", Probe{{}, [](std::string_view step) { return step == "renamed"; }});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(read(path), "1\n+a\n");
  EXPECT_EQ(read(backup(path)), "1\n+a\n");
  // Appending writes into the existing file without replacing it, so a backup that was a second
  // name for it would gain the line too. The temporary stream closes at the end of the statement,
  // so the text is on disk before the next read.
  std::ofstream(path, std::ios::app) << "+c\n";
  EXPECT_EQ(read(backup(path)), "1\n+a\n");
  EXPECT_FALSE(has_pending(folder));
}

TEST_F(Fixture, RememberWritesTheMarkerOnce) {
  const auto path = marker(store);
  EXPECT_EQ(path, temp / "data/assistant-protection-u.known");
  ASSERT_TRUE(remember(store));
  EXPECT_EQ(read(path), "1\n");
  temp.file("data/assistant-protection-u.known", "kept");
  ASSERT_TRUE(remember(store));
  // An existing marker is left alone whatever it holds, so a second call does not reset it to
  // "1\n".
  EXPECT_EQ(read(path), "kept");
}

TEST_F(Fixture, IndexReadsAsATable) {
  struct Case {
    std::string text;
    // Holds either the ids expected or the error code expected; which of the two is present
    // decides the checks made below.
    std::variant<std::set<std::string>, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"1\n+a\n+b\n-a\n", std::set<std::string>{"b"}},
      {"+a\r\n1\n1\n-zz\n", std::set<std::string>{"a"}},
      {"+a", std::string("assistant_journal_corrupt")},
      {"", std::string("assistant_journal_corrupt")},
      {"1\nxy\n", std::string("assistant_journal_corrupt")},
      {"1\nx\n", std::string("file_io")},
      {"1\n\n", std::string("file_io")},
      {"1\n+\r\n", std::string("file_io")},
      {"1\n\xc3\xa9x\n", std::string("file_io")},
      {"1\n+\xff\n", std::string("file_io")},
  };
  const auto path = folder / "u.known";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    temp.file("data/assistant/u.known", c.text);
    const auto got = read_index_path(path);
    if (std::holds_alternative<std::string>(c.expected)) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::get<std::string>(c.expected));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, std::get<std::set<std::string>>(c.expected));
    }
  }
  // A missing index is an error at this level and not an empty set, so a caller can tell the two
  // apart.
  EXPECT_EQ(read_index_path(folder / "missing.known").error(), "file_io");
}

TEST_F(Fixture, IndexIsCompactedOnlyPastTheLimit) {
  Session open = session();
  // The order b, a is deliberate: the rewritten index follows the order of the session's records
  // and is not sorted.
  open.store.copy_journal = {record("b"), record("a")};
  const std::string line = "+x\n";
  std::string big = "1\n";
  // Two characters are there already, so this fills the text up to exactly kIndexLimit. The last
  // filler character then becomes the newline, which keeps the length.
  big.append(kIndexLimit - big.size(), '1');
  big.back() = '\n';
  ASSERT_EQ(big.size(), kIndexLimit);
  temp.file("data/assistant/u.known", big);
  ASSERT_TRUE(compact_index(open));
  EXPECT_EQ(read(index_path(store)), big);
  EXPECT_FALSE(fs::exists(backup(index_path(store))));
  // One more character takes the index to kIndexLimit + 1, the smallest size that triggers a
  // rewrite.
  big.insert(0, "1");
  temp.file("data/assistant/u.known", big);
  ASSERT_TRUE(compact_index(open));
  // The new text comes from the records in the session, as the old index listed neither b nor a.
  // Calling this with an incomplete copy_journal would drop ids from the index.
  EXPECT_EQ(read(index_path(store)), "1\n+b\n+a\n");
  EXPECT_EQ(read(backup(index_path(store))), big);
  fs::remove(index_path(store));
  // No index means nothing to compact, which counts as success.
  EXPECT_TRUE(compact_index(open));
}

TEST_F(Fixture, CopyRecordsAreSavedListedAndRemoved) {
  const Session open = session();
  const auto path = record_path(store, "a");
  ASSERT_TRUE(save_copy(open, record("a")));
  // Saving an equal record again changes nothing on disk: the index does not grow and no backup
  // appears, as the checks below show.
  ASSERT_TRUE(save_copy(open, record("a")));
  // The index was created by the first append, so it has no leading "1" line. It is still readable
  // without one.
  EXPECT_EQ(read(index_path(store)), "+a\n");
  EXPECT_TRUE(fs::exists(marker(store)));
  EXPECT_FALSE(fs::exists(backup(path)));
  // A changed record: no new line, the previous one kept as its backup.
  auto changed = record("a");
  changed.reason = "moved";
  ASSERT_TRUE(save_copy(open, changed));
  EXPECT_EQ(read(index_path(store)), "+a\n");
  EXPECT_EQ(parse_copy(read(backup(path))), record("a"));
  EXPECT_EQ(parse_copy(read(path)), changed);
  ASSERT_TRUE(remove_copy(open, "a"));
  EXPECT_FALSE(fs::exists(path));
  // The backup has to go along with the record, or a recovery could bring a removed record back
  // from it.
  EXPECT_FALSE(fs::exists(backup(path)));
  // Removing a record already gone still writes its line.
  ASSERT_TRUE(remove_copy(open, "a"));
  // The index is appended to, so the history stays in it: one added line and two removals.
  // Replayed in order they leave no id.
  EXPECT_EQ(read(index_path(store)), "+a\n-a\n-a\n");
  EXPECT_TRUE(read_index_path(index_path(store))->empty());
}

// The recovered records are whole when every record file on disk was read
// and every record knows its original; an id listed without any file was
// never written and does not count.
TEST_F(Fixture, AnIndexLineTornByACrashIsCutOffBeforeTheNextOne) {
  for (const auto& [held, after] : std::vector<std::pair<std::string, std::string>>{
           {"1\n+a\n+b", "1\n+a\n+c\n"}, {"+b", "+c\n"}, {"1\n+a\n", "1\n+a\n+c\n"}}) {
    SCOPED_TRACE(held);
    temp.file("data/assistant/u.known", held);
    // The torn "+b" has to be cut off first. Appending straight after it would give "+b+c", a
    // single line naming an id that does not exist. A file that already ends with a newline keeps
    // its lines.
    ASSERT_TRUE(index(store, "+c"));
    EXPECT_EQ(read(index_path(store)), after);
  }
}

// A removal whose line was written but whose file could not be deleted,
// then a save of the same record: the record is listed again and kept.
TEST_F(Fixture, ARecordSavedAfterAnUnfinishedRemovalIsListedAgain) {
  const Session open = session();
  write_consistent(open, {record("a")});
  // Writes the removal line by hand and leaves the record file where it is, which is the state
  // after a failed deletion.
  ASSERT_TRUE(index(store, "-a"));
  auto changed = record("a");
  changed.reason = "moved";
  // The index no longer lists the id, so this save has to add "+a" again even though the record
  // file exists. Otherwise the next load would take the record for a removed one.
  ASSERT_TRUE(save_copy(open, changed));
  auto loaded = load(store, false);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->copy_journal.size(), 1u);
  EXPECT_EQ(loaded->copy_journal[0], changed);
  // A normal load sweeps away record files that the index does not list, so this also shows that
  // the record was not swept.
  EXPECT_TRUE(fs::exists(record_path(store, "a")));
}

// A crash between naming the backup and replacing the file leaves both
// names on one file: the next replace makes the backup a file of its own
// and leaves no temporary behind.
TEST_F(Fixture, AReplaceMendsABackupLeftAsASecondNameOfTheFile) {
  temp.file("data/assistant/u.json", store_text({"/old"}));
  // A hard link gives one file two names. Writing in place through either name would change both.
  fs::create_hard_link(store, backup(store));
  ASSERT_TRUE(durable(store, store_text({"/new"})));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"u.json", "u.json.bak"}));
  EXPECT_EQ(read(store), store_text({"/new"}));
  EXPECT_EQ(read(backup(store)), store_text({"/old"}));
  // A count of 1 shows that the backup no longer shares its file with another name; equal contents
  // alone would not prove that.
  EXPECT_EQ(fs::hard_link_count(backup(store)), 1u);
}

TEST_F(Fixture, WholenessNeedsEveryRecordFileReadAndEveryOriginalKnown) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool whole;
  };
  const auto consistent = [&] {
    write_consistent(session(), {record("a")});
  };
  const std::vector<Case> cases = {
      {"nothing on disk", [] {}, true},
      {"the records as written", consistent, true},
      {"an indexed id whose record was never written",
       [&] {
         // The index is overwritten after the consistent files are written; the other way round,
         // the saves would add to it. The id k has no file, which is taken as a save that never
         // finished and not as a lost record.
         consistent();
         temp.file("data/assistant/u.known", "1\n+a\n+k\n");
       },
       true},
      {"a record file that cannot be read",
       [&] {
         consistent();
         temp.file("data/assistant/u.copies/" + sha256_hex("b") + ".json", "{torn");
       },
       false},
      {"a record without its original",
       [&] {
         write_consistent(session(), {record("a"), record("c", std::nullopt)});
       },
       false},
      {"an index listing ids of a records folder that is gone",
       [&] {
         consistent();
         // The index still lists a, so records existed once and are gone. This differs from the
         // single id k above, where the folder is there and can be looked through.
         fs::remove_all(copies_folder(store));
       },
       false},
      {"an index that cannot be read without a records folder",
       [&] {
         ASSERT_TRUE(session().save());
         fs::remove_all(copies_folder(store));
         // Without its newline the index cannot be read, and there is no folder to check against.
         // Whether records are missing cannot be told, so the answer is no.
         temp.file("data/assistant/u.known", "+a");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.arrange();
    // The recovery load is used because it returns a store for the damaged cases too, where a
    // normal load would stop with an error.
    auto loaded = load(store, true);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(records_whole(store, *loaded), c.whole);
  }
}

TEST_F(Fixture, TheSweepDeletesOnlyPendingAndUnreferencedRecords) {
  const auto copies = temp.folder("data/assistant/u.copies");
  const std::string kept = sha256_hex("live") + ".json";
  const std::string stale = sha256_hex("gone") + ".json";
  // An upper-case digest followed by ".json" also counts as a record name. Its id is not live, so
  // the sweep is expected to delete it.
  const std::string upper = [] {
    std::string name = sha256_hex("upper");
    for (auto& c : name) c = static_cast<char>(std::toupper(c));
    return name + ".json";
  }();
  for (const auto& name : {kept, kept + ".bak", stale, stale + ".bak", upper, std::string("notes.txt"),
                           std::string(".4b3c8a1e-8d59-4a5e-9a43-7f2f5f1c2b10.pending"),
                           std::string(".not-a-uuid.pending"), std::string("ab")})
    temp.file("data/assistant/u.copies/" + name, "x");
  // Both names look like records, but one is a folder and the other a symbolic link. They have to
  // stay: the sweep deletes regular files, and it judges the link itself and not its target.
  fs::create_directory(copies / (sha256_hex("folder") + ".json"));
  fs::create_symlink(copies / "notes.txt", copies / (sha256_hex("link") + ".json"));
  // The live ids are given as plain ids and hashed to file names for the comparison, so "live"
  // protects its record and the backup of that record.
  ASSERT_TRUE(cleanup_orphans(store, {"live"}));
  std::vector<std::string> expected = {kept,
                                       kept + ".bak",
                                       "notes.txt",
                                       ".not-a-uuid.pending",
                                       "ab",
                                       sha256_hex("folder") + ".json",
                                       sha256_hex("link") + ".json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(copies), expected);
  // With no live id every record file goes.
  ASSERT_TRUE(cleanup_orphans(store, {}));
  EXPECT_FALSE(fs::exists(copies / kept));
  EXPECT_FALSE(fs::exists(copies / (kept + ".bak")));
  EXPECT_TRUE(fs::exists(copies / "notes.txt"));
  // No folder: nothing to do.
  EXPECT_TRUE(cleanup_orphans(temp / "data/assistant/v.json", {}));
}

// Files of a consistent store with the records given, as a save leaves them.
void write_consistent(const Session& open, const std::vector<CopyRecord>& records) {
  // A store file has to exist beside the records. Saving a record also leaves the marker, and a
  // normal load takes a marker without a store for damage.
  ASSERT_TRUE(open.save());
  for (const auto& each : records) ASSERT_TRUE(save_copy(open, each));
}

TEST_F(Fixture, LoadFollowsTheFailureTable) {
  // The numeric values serve as positions in the expected array of a case, so the order here and
  // in the table has to match.
  enum class Mode { normal, uncertain, recovery };
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    // Per mode: the error, or "" for a store, then whether it is marked.
    std::array<std::pair<std::string, bool>, 3> expected;
  };
  const auto base = [](Fixture& f, bool uncertain) {
    Session open = f.session();
    open.store.protection_uncertain = uncertain;
    write_consistent(open, {record("a")});
  };
  const std::string corrupt = "assistant_journal_corrupt";
  // A damaged store file is refused even in the uncertain mode, because the flag that would excuse
  // it was inside that file. The other kinds of damage leave the store readable: they fail a
  // normal load, pass when the flag is set, and are marked by a recovery. A recovery of consistent
  // files stays unmarked.
  const std::vector<Case> cases = {
      {"consistent", [](Fixture&) {}, {{{"", false}, {"", true}, {"", false}}}},
      {"store file damaged",
       [](Fixture& f) { f.temp.file("data/assistant/u.json", "{"); },
       {{{corrupt, false}, {corrupt, false}, {"", true}}}},
      {"folder missing, no records",
       [](Fixture& f) { fs::remove_all(copies_folder(f.store)); fs::remove(index_path(f.store));
                        // This index lists no id, so the missing folder is by itself enough for a
                        // normal load to report damage.
                        f.temp.file("data/assistant/u.known", "1\n"); },
       {{{corrupt, false}, {"", true}, {"", true}}}},
      {"record damaged",
       [](Fixture& f) { f.temp.file(fs::relative(record_path(f.store, "a"), f.temp.path()).string(), "{"); },
       {{{corrupt, false}, {"", true}, {"", true}}}},
      {"index damaged",
       [](Fixture& f) { f.temp.file("data/assistant/u.known", "1\nxy\n"); },
       {{{corrupt, false}, {"", true}, {"", true}}}},
      {"indexed id without record",
       [](Fixture& f) { f.temp.file("data/assistant/u.known", "1\n+a\n+k\n"); },
       {{{corrupt, false}, {"", true}, {"", true}}}},
  };
  for (const auto& c : cases) {
    for (const Mode mode : {Mode::normal, Mode::uncertain, Mode::recovery}) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(static_cast<int>(mode)));
      Fixture* f = this;
      fs::remove_all(folder);
      // The marker lies outside the folder, so removing the folder does not remove it. Left over,
      // it would carry state from one round into the next.
      fs::remove_all(marker(store));
      fs::create_directories(folder);
      // The flag is saved before the damage is done, so the load finds it on disk as an earlier
      // session would have left it.
      base(*f, mode == Mode::uncertain);
      c.arrange(*f);
      const auto& [error, marked] = c.expected[static_cast<int>(mode)];
      const auto loaded = load(store, mode == Mode::recovery);
      if (!error.empty()) {
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), error);
      } else {
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->protection_uncertain, marked);
      }
    }
  }
}

TEST_F(Fixture, LoadCases) {
  // Nothing at all: an empty store and nothing written.
  auto empty = load(store, false);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->protection_uncertain);
  EXPECT_TRUE(names_in(folder).empty());
  // Marker, no store: damage; recovery takes the backup and marks it.
  ASSERT_TRUE(remember(store));
  EXPECT_EQ(load(store, false).error(), "assistant_journal_corrupt");
  temp.file("data/assistant/u.json.bak", store_text({"/from-backup"}));
  auto recovered = load(store, true);
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(recovered->protection_uncertain);
  EXPECT_EQ(recovered->roots, std::vector<fs::path>{"/from-backup"});
}

TEST_F(Fixture, LoadSweepsRemovedRecordsOnlyWhenSure) {
  const Session open = session();
  write_consistent(open, {record("a"), record("b")});
  const auto stale = record_path(store, "b");
  const auto pending = copies_folder(store) / ".4b3c8a1e-8d59-4a5e-9a43-7f2f5f1c2b10.pending";
  // An index saying -b while the record file is still there.
  ASSERT_TRUE(index(store, "-b"));
  temp.file(fs::relative(pending, temp.path()).string(), "partial");
  // Has to come before the normal load, which deletes the files this check relies on. A recovery
  // trusts the record files over the index, so b is returned although the index says it was
  // removed, and nothing is deleted.
  auto recovered = load(store, true);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->copy_journal.size(), 2u);
  EXPECT_TRUE(fs::exists(stale));
  // Index and files agree on everything but the removal, so the normal load can finish it: b and
  // the pending file are deleted.
  auto loaded = load(store, false);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->copy_journal, std::vector<CopyRecord>{record("a")});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(pending));
}

TEST_F(Fixture, LoadTakesBackupsAndFolderRecords) {
  Session open = session();
  open.store.copy_journal = {record("a")};
  // Saving this session does not write its copy record, since the store file leaves those out. The
  // inline record used below has to be inserted into the text by hand.
  write_consistent(open, {});
  // The older layout: a record inline in the store file, replaced by the
  // folder's record of the same file id.
  std::string inline_store = store_text();
  // The position size() - 1 is just before the closing brace, so the key becomes the last one of
  // the object.
  inline_store.insert(inline_store.size() - 1, R"(,"copy_journal":[{"fileId":"a","path":"/old","name":"old"}])");
  temp.file("data/assistant/u.json", inline_store);
  auto newer = record("a");
  newer.name = "newer";
  ASSERT_TRUE(save_copy(open, newer));
  auto loaded = load(store, false);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->copy_journal, std::vector<CopyRecord>{newer});
  // A damaged record with a valid backup: recovery takes the backup.
  auto changed = newer;
  changed.name = "changed";
  // This save turns "newer" into the backup and makes "changed" the record. When the record is
  // damaged next, the backup is one version behind.
  ASSERT_TRUE(save_copy(open, changed));
  temp.file(fs::relative(record_path(store, "a"), temp.path()).string(), "{damaged");
  auto recovered = load(store, true);
  ASSERT_TRUE(recovered);
  // The store file's inline record stays beside it: a record taken from a
  // backup replaces nothing.
  ASSERT_EQ(recovered->copy_journal.size(), 2u);
  EXPECT_EQ(recovered->copy_journal[0].path, "/old");
  EXPECT_EQ(recovered->copy_journal[1].name, "newer");
  // A record taken from a backup may be out of date, and its reason is set to "unknown" to say so;
  // "newer" was saved without one.
  EXPECT_EQ(recovered->copy_journal[1].reason, std::optional<std::string>("unknown"));
  EXPECT_TRUE(recovered->protection_uncertain);
}

TEST_F(Fixture, RecoveryRewritesTheIndexFromTheRecordsItRestores) {
  const Session open = session();
  write_consistent(open, {record("a")});
  temp.file("data/assistant/u.known", "1\n+a\n+k\n");
  EXPECT_EQ(load(store, false).error(), "assistant_journal_corrupt");
  // Unlike the recovery load, this also writes the result back to disk. The rewritten index no
  // longer lists k, which is what had made the normal load fail.
  auto recovered = recover(store);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_FALSE(recovered->protection_uncertain);
  EXPECT_EQ(read(index_path(store)), "1\n+a\n");
  // Two openings show that the state is stable and that the first load does not itself bring the
  // damage back.
  for (int opening = 0; opening < 2; ++opening) {
    auto again = load(store, false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->protection_uncertain);
  }
  // A record that cannot be read keeps the doubt through every opening.
  temp.file("data/assistant/u.copies/" + sha256_hex("b") + ".json", "{torn");
  recovered = recover(store);
  ASSERT_TRUE(recovered) << recovered.error();
  // The flag is now stored in the store file, so later normal loads succeed and carry the doubt
  // instead of reporting damage.
  EXPECT_TRUE(recovered->protection_uncertain);
  for (int opening = 0; opening < 2; ++opening) {
    auto again = load(store, false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->protection_uncertain);
  }
  // A bare file name has no folder to write into, so restoring fails just as a direct replace
  // does.
  EXPECT_EQ(restore("u.json", *recovered).error(), "file_io");
}

// A crash at any durable step of the record operations leaves files that
// parse, and every acknowledged record comes back from a normal load, or the
// normal load reports damage and a recovery load returns it.
TEST_F(Fixture, CrashesAtEveryStepKeepAcknowledgedRecords) {
  using Operation = std::function<Outcome(const Session&, const Probe&)>;
  struct Case {
    const char* name;
    Operation operation;
    // The record "n" is not listed for the save that creates it, nor "b" for its own removal: a
    // crash may come before or after the change takes effect, and both outcomes are right.
    std::vector<std::string> acknowledged;  // records that must survive
  };
  const std::vector<Case> cases = {
      {"save new record", [](const Session& s, const Probe& p) { return save_copy(s, record("n"), p); }, {"a"}},
      {"rewrite record",
       [](const Session& s, const Probe& p) {
         auto changed = record("a");
         changed.reason = "x";
         return save_copy(s, changed, p);
       },
       {"a"}},
      {"remove record", [](const Session& s, const Probe& p) { return remove_copy(s, "b", p); }, {"a"}},
      {"save store",
       [](const Session& s, const Probe& p) {
         Session changed = s;
         changed.store.roots = {"/changed"};
         return changed.save(p);
       },
       {"a", "b"}},
      {"compact index",
       [](const Session& s, const Probe& p) {
         Session full = s;
         // The new index is built from these records. With the empty list of a fresh session, the
         // compaction would drop a and b from it.
         full.store.copy_journal = {record("a"), record("b")};
         return compact_index(full, p);
       },
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&] {
      fs::remove_all(folder);
      fs::remove_all(marker(store));
      fs::create_directories(folder);
      write_consistent(session(), {record("a"), record("b")});
      if (std::string(c.name) == "compact index") {
        std::string big = "1\n+a\n+b\n";
        // The filler alone is as long as the limit, so with the lines around it the index is past
        // it and the compaction does rewrite the file.
        big.append(kIndexLimit, '1');
        big += "\n";
        temp.file("data/assistant/u.known", big);
      }
    };
    const auto body = [&](const velun_test::StepHook& hook) {
      // The hook goes in as the observer of the probe and no step is made to fail, so the
      // operation runs normally up to the point where it is killed.
      return c.operation(session(), Probe{hook, {}}) ? 0 : 1;
    };
    const auto check = [&](const std::string&) {
      EXPECT_TRUE(parse_store(read(store)));
      // The consistent files hold a store that was saved once, so there may be no backup yet. If
      // there is one, it has to parse.
      if (fs::exists(backup(store))) {
        EXPECT_TRUE(parse_store(read(backup(store))));
      }
      for (const auto& id : {"a", "b", "n"}) {
        const auto path = record_path(store, id);
        // A record may be missing at this point, but one that is present has to be complete: a
        // half-written file under its final name is a failure.
        if (fs::exists(path)) {
          EXPECT_TRUE(parse_copy(read(path))) << id;
        }
      }
      auto loaded = load(store, false);
      if (!loaded) {
        EXPECT_EQ(loaded.error(), "assistant_journal_corrupt");
        // Damage reported by the normal load is acceptable here as long as the recovery load then
        // returns the acknowledged records and marks the store as uncertain.
        loaded = load(store, true);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->protection_uncertain);
      }
      for (const auto& id : c.acknowledged) {
        const bool found = std::ranges::any_of(loaded->copy_journal, [&](const auto& r) { return r.file_id == id; });
        EXPECT_TRUE(found) << id;
      }
    };
    const auto steps = velun_test::kill_at_every_step(prepare, body, check, [](int status) { EXPECT_EQ(status, 0); });
    // Without a recorded step the checks above would have shown nothing, so an empty list is a
    // failure.
    EXPECT_FALSE(steps.empty());
  }
}

// A crash at any durable step of a record operation, or of a recovery, is
// followed by the recovery the user is offered when the store cannot be
// trusted, then by two openings (each saving its records again, as opening
// does). The doubt is gone when every record file could be read, and stays
// while one cannot; acknowledged records are never lost.
TEST_F(Fixture, AfterACrashRecoveryAndTwoOpeningsSettleTheDoubt) {
  using Operation = std::function<Outcome(const Session&, const Probe&)>;
  struct Case {
    const char* name;
    bool damaged;  // record "b" cannot be read: the doubt must stay
    Operation operation;
  };
  const auto save_new = [](const Session& s, const Probe& p) { return save_copy(s, record("n"), p); };
  // Adapts recover to the signature of the other operations: the restored store is dropped and
  // just success or the error is passed on.
  const auto recovered = [](const Session& s, const Probe& p) -> Outcome {
    auto done = recover(s.store_path, p);
    if (!done) return std::unexpected(done.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"save new record", false, save_new},
      {"rewrite record", false,
       [](const Session& s, const Probe& p) {
         auto changed = record("a");
         changed.reason = "x";
         return save_copy(s, changed, p);
       }},
      {"remove record", false, [](const Session& s, const Probe& p) { return remove_copy(s, "b", p); }},
      {"save store", false,
       [](const Session& s, const Probe& p) {
         Session changed = s;
         changed.store.roots = {"/changed"};
         return changed.save(p);
       }},
      {"recovery", false, recovered},
      {"save new record beside a damaged one", true, save_new},
      {"recovery beside a damaged record", true,
       recovered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&] {
      fs::remove_all(folder);
      fs::remove_all(marker(store));
      fs::create_directories(folder);
      write_consistent(session(), {record("a"), record("b")});
      // An earlier save that failed after its index line.
      ASSERT_TRUE(index(store, "+k"));
      // Record b was saved once and so has no backup. Nothing can replace the torn file, and the
      // doubt has to stay.
      if (c.damaged) temp.file("data/assistant/u.copies/" + sha256_hex("b") + ".json", "{torn");
    };
    const auto body = [&](const velun_test::StepHook& hook) {
      return c.operation(session(), Probe{hook, {}}) ? 0 : 1;
    };
    const auto check = [&](const std::string&) {
      auto loaded = load(store, false);
      // Recovers in both situations that leave the store in doubt: a load that fails, and one that
      // succeeds but carries the flag.
      if (!loaded || loaded->protection_uncertain) {
        auto recovered = recover(store);
        ASSERT_TRUE(recovered) << recovered.error();
      }
      for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening + 1));
        auto opened = load(store, false);
        ASSERT_TRUE(opened) << opened.error();
        // The expected flag depends on the case alone and not on the step of the crash: false
        // where the records can be read, true where b is torn.
        EXPECT_EQ(opened->protection_uncertain, c.damaged);
        EXPECT_TRUE(std::ranges::any_of(opened->copy_journal, [](const auto& r) { return r.file_id == "a"; }));
        Session reopened = session();
        reopened.store = *opened;
        // Saving must not upset the settled state, so the second opening loads what the first one
        // wrote back.
        for (const auto& each : opened->copy_journal) ASSERT_TRUE(save_copy(reopened, each));
      }
    };
    const auto steps = velun_test::kill_at_every_step(prepare, body, check);
    EXPECT_FALSE(steps.empty());
  }
}

}  // namespace
}  // namespace velun_lib::assistant::persistence
