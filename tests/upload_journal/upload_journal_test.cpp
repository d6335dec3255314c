/*
 * Runs the upload journal on real files in a temporary folder. Changes go through update or
 * update_batch, are appended as one line each, and are read back by opening the folder again, so
 * most tests compare three things: the live records, the file's bytes and the files beside it.
 * Compaction, import of the older journal, damaged data, scan records and the command functions
 * follow the same pattern. The crash tests at the end kill a child process at each reported step
 * and compare what the next open finds with a model built from the same operations.
 */
#include "upload_journal/upload_journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "assistant/content/content.hpp"
#include "upload_journal/crash_ops.hpp"
#include "support/kill_points.hpp"
#include "support/temp_folder.hpp"
#include "uuid/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace velun_lib::upload_journal;
using upload_journal_test::numbered_id;
using upload_journal_test::running_record;

// Both ids must be valid UUIDs, since updates for any other user are refused. kOtherUser has to
// sort before kUser, because the expected order of retained paths depends on it.
const std::string kUser = "6f1e6a52-8a51-4d4b-9b43-0c1f6c3c9d10";
const std::string kOtherUser = "0b7c3f8e-2d4a-4c55-8e11-5a9b6f0d2e33";

using velun_test::TempFolder;

// The content records' hand-over the application gives the journal.
const RememberUploads remember = velun_lib::assistant::content::remember_encrypted_uploads;

// Gives an empty string for a missing file as well as for an empty one, so a test that cares about
// the difference checks for existence too.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file's old contents. The stream is a temporary that closes at the end of the
// statement, so the text can be read back on the next line.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A final newline does not produce an extra empty entry, so for a whole journal the count is the
// number of lines. An unfinished last line would be counted as well.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps the order in which the records came, so comparisons with it also check the listing order.
std::vector<std::string> keys_of(const std::vector<Record>& records) {
  std::vector<std::string> keys;
  for (const auto& record : records) keys.push_back(record.key());
  return keys;
}

// The error code of a result, or a marker that no error came.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  // Turning success into text lets a comparison with an expected error code fail with a readable
  // message, and avoids asking a successful result for its error.
  return result ? std::string("(no error)") : result.error();
}

// Returns null after a failed open, having already recorded the failure. Tests that go on to use
// the journal assert on the pointer first.
std::shared_ptr<UploadJournal> open_ok(const fs::path& folder) {
  auto journal = UploadJournal::open(folder, remember);
  EXPECT_TRUE(journal) << journal.error();
  return journal ? *journal : nullptr;
}

class UploadJournalStore : public ::testing::Test {
 protected:
  fs::path journal_file() const { return folder_.path() / "active-uploads-v2.jsonl"; }
  std::string journal_text() const { return read_text(journal_file()); }
  // The assertion leaves this helper, not the test that called it, so a failed write is reported
  // but the test carries on.
  void put(UploadJournal& journal, const std::string& user, const Record& record) {
    ASSERT_TRUE(journal.update(user, record.key(), record));
  }

  TempFolder folder_;
};

// Parent folders that do not exist are made as well. The file must be private to its owner from
// the start, and the temporary file used to write it must be gone.
TEST_F(UploadJournalStore, MissingJournalIsCreatedEmptyByCompaction) {
  const auto data = folder_.path() / "nested" / "data";
  auto journal = open_ok(data);
  ASSERT_TRUE(journal);
  struct stat status {};
  ASSERT_EQ(::stat((data / "active-uploads-v2.jsonl").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(data / "active-uploads-v2.tmp"));
  EXPECT_EQ(journal->file_len(), 0u);
  EXPECT_TRUE(journal->retained_paths()->empty());
}

// A data folder moved elsewhere and linked back (a common set-up) is used
// through the link, its syncs included.
TEST_F(UploadJournalStore, ADataFolderThatIsALinkIsUsedThroughIt) {
  const auto real = folder_.path() / "elsewhere";
  fs::create_directories(real);
  const auto data = folder_.path() / "data";
  fs::create_directory_symlink(real, data);
  const auto record = running_record(numbered_id(1), "/src/a");
  {
    // The inner block ends the first store before the folder is opened again, so the checks below
    // depend on what reached the disk.
    auto journal = open_ok(data);
    ASSERT_TRUE(journal);
    put(*journal, kUser, record);
    ASSERT_TRUE(journal->scan_write(kUser, numbered_id(2), ScanIntent{"b", {"/src"}, "null", false}));
  }
  // The link itself must survive. Had the folder been replaced during a write, the data would sit
  // beside the real folder instead of in it.
  EXPECT_TRUE(fs::is_symlink(data));
  EXPECT_TRUE(fs::exists(real / "active-uploads-v2.jsonl"));
  auto reopened = open_ok(data);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(keys_of(*reopened->list(kUser)), std::vector<std::string>{record.key()});
  EXPECT_EQ(reopened->scans(kUser)->size(), 1u);
}

TEST_F(UploadJournalStore, TornLastLineIsCutAndTheNextAppendStartsThere) {
  auto journal = open_ok(folder_.path());
  put(*journal, kUser, running_record(numbered_id(1), "/a"));
  const auto first = journal_text();
  // Adds the start of a second line without its newline, as a write that was cut short would leave
  // it.
  write_text(journal_file(), first + R"({"user_id":")" + kUser + R"(","changes":[[")");

  // The new store is opened before the old one is released by the assignment. The old one is not
  // used again, so its outdated idea of the file length does no harm.
  journal = open_ok(folder_.path());
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal_text(), first);
  EXPECT_EQ(journal->file_len(), first.size());
  EXPECT_EQ(keys_of(*journal->list(kUser)), std::vector<std::string>{numbered_id(1)});

  // If the cut had left even one byte of the torn line, this append would join it and make a
  // damaged line. Comparing the full text shows that it begins right after the first line.
  const auto second = running_record(numbered_id(2), "/b");
  put(*journal, kUser, second);
  EXPECT_EQ(journal_text(), first + encode_line(Transaction{kUser, {Change{second.key(), second}}}));
}

TEST_F(UploadJournalStore, DamagedCompleteLinesAreSetAsideAndTheRestIsUsed) {
  auto journal = open_ok(folder_.path());
  put(*journal, kUser, running_record(numbered_id(1), "/a"));
  journal.reset();
  const auto good = journal_text();
  auto extra_field = good;
  // Puts an unknown key into the record, in front of its path. The line stays valid JSON, so it is
  // the record's own rules that refuse it.
  extra_field.insert(extra_field.find("\"path\""), "\"status\":\"x\",");
  auto other_user = good;
  other_user.replace(other_user.find(kUser), kUser.size(), "not-a-uuid");
  struct Case {
    const char* name;
    std::string text;
    std::string damaged;  // what is set aside
  };
  // Each text still holds at least one good line, so the record with id 1 must survive. A torn
  // tail is cut off and does not appear among the bytes set aside. In the "two objects" case the
  // missing newline joins two good copies into one line, and the whole line is set aside, not just
  // its second half.
  const std::vector<Case> cases = {
      {"empty line", good + "\n" + good, "\n"},
      {"not JSON, torn tail", good + "{oops}\n" + good + "{\"user_id\"", "{oops}\n"},
      {"unknown record field", good + extra_field, extra_field},
      {"two objects", good + good.substr(0, good.size() - 1) + good, good.substr(0, good.size() - 1) + good},
      {"user id not a UUID", other_user + good, other_user},
  };
  // Files set aside by the previous case are removed first, so that exactly one is expected per
  // case.
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().filename().string().find(".damaged-") != std::string::npos) fs::remove(entry.path());
    }
    write_text(journal_file(), c.text);
    journal = open_ok(folder_.path());
    ASSERT_TRUE(journal) << c.name;
    EXPECT_EQ(keys_of(*journal->list(kUser)), std::vector<std::string>{numbered_id(1)}) << c.name;
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().filename().string().starts_with("active-uploads-v2.jsonl.damaged-")) aside.push_back(entry);
    }
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(read_text(aside[0]), c.damaged) << c.name;
    // The journal is rewritten from the good records: the next open finds
    // nothing to set aside.
    EXPECT_EQ(journal_text(), good) << c.name;
    // Two good copies of the line carry the same record, so the rewritten file has a single line.
    // Opening once more must leave the number of set-aside files at one.
    journal.reset();
    journal = open_ok(folder_.path());
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      count += entry.path().filename().string().find(".damaged-") != std::string::npos;
    }
    EXPECT_EQ(count, 1u) << c.name;
  }
}

// Opening only reads when nothing needs repair, even if every line in the file is out of date.
TEST_F(UploadJournalStore, ExistingJournalIsNotRewrittenAtOpen) {
  auto journal = open_ok(folder_.path());
  // Five versions of one record and then its removal leave six lines and no live record, the
  // strongest case for a rewrite that must not happen here.
  for (int i = 0; i < 5; ++i) put(*journal, kUser, running_record(numbered_id(1), "/a" + std::to_string(i)));
  ASSERT_TRUE(journal->update(kUser, numbered_id(1), std::nullopt));
  const auto before = journal_text();
  struct stat status_before {};
  ASSERT_EQ(::stat(journal_file().c_str(), &status_before), 0);

  journal = open_ok(folder_.path());
  struct stat status_after {};
  ASSERT_EQ(::stat(journal_file().c_str(), &status_after), 0);
  EXPECT_EQ(journal_text(), before);
  // A compaction replaces the file by a rename, which would give a new inode. This catches a
  // rewrite even if its text happened to be the same.
  EXPECT_EQ(status_after.st_ino, status_before.st_ino);
  EXPECT_TRUE(journal->list(kUser)->empty());
}

TEST_F(UploadJournalStore, OlderJournalIsImportedOnceBesideAnExistingOne) {
  auto journal = open_ok(folder_.path());
  auto reserved = running_record(numbered_id(10), "/journal");
  // With a content id set, that id and not the file id is the record's key, so this record is
  // stored under 11. It also names 12 as the queued record it came from.
  reserved.upload.content_id = numbered_id(11);
  reserved.queued_id = numbered_id(12);
  put(*journal, kUser, reserved);
  journal.reset();

  // In the older file: the journal's key (skipped), its queued id (skipped),
  // a new record, and another user.
  json older;
  // 11 is already a key and 12 is already named as a queued id, so importing either would bring
  // back an upload the journal has moved past. Only 13 is new for this user.
  for (const auto& id : {numbered_id(11), numbered_id(12), numbered_id(13)}) {
    older[kUser][id] = json::parse(encode_record(running_record(id, "/older" + id)));
  }
  older[kOtherUser][numbered_id(14)] = json::parse(encode_record(running_record(numbered_id(14), "/other")));
  write_text(folder_.path() / "active-uploads.json", older.dump());

  journal = open_ok(folder_.path());
  ASSERT_TRUE(journal);
  auto mine = *journal->list(kUser);
  EXPECT_EQ(keys_of(mine), (std::vector<std::string>{numbered_id(11), numbered_id(13)}));
  // The path shows which version won: the journal's own record was kept and the older file's
  // record with the same id was ignored.
  EXPECT_EQ(mine[0].path, "/journal");
  EXPECT_EQ(keys_of(*journal->list(kOtherUser)), std::vector<std::string>{numbered_id(14)});
  EXPECT_FALSE(fs::exists(folder_.path() / "active-uploads.json"));
  std::vector<fs::path> imported;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    if (entry.path().filename().string().starts_with("active-uploads-v1-imported-")) imported.push_back(entry.path());
  }
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0].filename().string().size(), std::string("active-uploads-v1-imported-.json").size() + 36);
  // Compacted: one line per user, users and keys ascending.
  const auto lines = lines_of(journal_text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(decode_line(lines[0])->user_id, std::min(kUser, kOtherUser));

  // Opening again must neither import nor compact a second time, and the renamed copy of the older
  // file has to stay where it is.
  const auto compacted = journal_text();
  journal = open_ok(folder_.path());
  EXPECT_EQ(journal_text(), compacted);
  EXPECT_TRUE(fs::exists(imported[0]));

  // A crash between the compaction and the rename leaves the older file in
  // place: the next open finds all its ids and imports nothing twice.
  fs::copy_file(imported[0], folder_.path() / "active-uploads.json");
  journal = open_ok(folder_.path());
  EXPECT_EQ(journal_text(), compacted);
  EXPECT_EQ(journal->list(kUser)->size(), 2u);
}

// Damage in the older file has two degrees. Text that is not valid JSON yields no records, while a
// bad user or record id costs only the entries under it.
TEST_F(UploadJournalStore, BadOlderJournalsAreSetAsideWithTheirUsableRecordsImported) {
  open_ok(folder_.path());
  const auto record = encode_record(running_record(numbered_id(1), "/a"));
  // One user with one record, without the outer braces, so that each case can place it beside
  // other entries.
  const auto usable = std::string("\"") + kUser + "\":{\"" + numbered_id(1) + "\":" + record + "}";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> imported;
  };
  // In the first case the good entry is intact, but the trailing x spoils the text as a whole, so
  // nothing is imported. In the other two the bad id comes first, which shows that reading goes on
  // after it.
  const std::vector<Case> cases = {
      {"not JSON", "{" + usable + "} x", {}},
      {"user id not a UUID", std::string("{\"not-a-uuid\":{\"") + numbered_id(2) + "\":" + record + "}," + usable + "}",
       {numbered_id(1)}},
      {"record id not a UUID", std::string("{\"") + kUser + "\":{\"x\":" + record + ",\"" + numbered_id(1) + "\":" + record + "}}",
       {numbered_id(1)}},
  };
  for (const auto& c : cases) {
    // Without this, the record imported by one case would already be in the journal and the next
    // case would find it there whether or not its own import worked.
    fs::remove(journal_file());
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().filename().string().starts_with("active-uploads.json.damaged-")) fs::remove(entry.path());
    }
    write_text(folder_.path() / "active-uploads.json", c.text);
    auto journal = open_ok(folder_.path());
    ASSERT_TRUE(journal) << c.name;
    EXPECT_EQ(keys_of(*journal->list(kUser)), c.imported) << c.name;
    EXPECT_FALSE(fs::exists(folder_.path() / "active-uploads.json")) << c.name;
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().filename().string().starts_with("active-uploads.json.damaged-")) aside.push_back(entry);
    }
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(read_text(aside[0]), c.text) << c.name;
    journal.reset();
    ASSERT_TRUE(open_ok(folder_.path())) << c.name;
  }
  // Copies imported earlier: a damaged one is skipped at open, a user that is
  // not a UUID is left out of the content records' hand-over.
  write_text(folder_.path() / "active-uploads-v1-imported-damaged.json", "{");
  auto journal = open_ok(folder_.path());
  ASSERT_TRUE(journal);
  // Opening tolerates the damaged copy, but protection_records reads the imported copies and
  // returns an error here rather than a list with a part missing.
  EXPECT_EQ(error_of(journal->protection_records(kUser)), "upload_journal_failed");
  fs::remove(folder_.path() / "active-uploads-v1-imported-damaged.json");
  write_text(folder_.path() / "active-uploads-v1-imported-other.json",
             std::string("{\"not-a-uuid\":{\"") + numbered_id(1) + "\":" + record + "}}");
  EXPECT_TRUE(open_ok(folder_.path()));
}

// Follows one upload from queued to reserved. The reserved record gets new ids and points back to
// the queued one, which has to vanish in the same step.
TEST_F(UploadJournalStore, ReservedRecordReplacesItsQueuedRecordInTheSameLine) {
  const auto source = folder_.path() / "photo.jpg";
  write_text(source, "jpeg");
  auto journal = open_ok(folder_.path());
  auto queued = journal->enqueue_version(kUser, QueuedUpload{source.string(), "photo.jpg", std::nullopt, false, false},
                                         std::nullopt, false);
  ASSERT_TRUE(queued) << queued.error();
  // Copies the queued record so that path and identity stay the same. queued_id is the link that
  // retires the old entry, and the new content id 21 becomes the key.
  auto reserved = *queued;
  reserved.queued = false;
  reserved.queued_id = queued->key();
  reserved.upload.file_id = numbered_id(20);
  reserved.upload.content_id = numbered_id(21);
  put(*journal, kUser, reserved);

  EXPECT_EQ(keys_of(*journal->list(kUser)), std::vector<std::string>{numbered_id(21)});
  // One line for queuing and one for reserving: the removal of the queued record is implied by
  // queued_id and not written separately. No interruption can therefore leave both records or
  // neither.
  EXPECT_EQ(lines_of(journal_text()).size(), 2u);
  journal = open_ok(folder_.path());
  // Replaying the lines must retire the queued record by the same rule that was used when the
  // change was made.
  EXPECT_EQ(*journal->list(kUser), std::vector<Record>{reserved});
}

// Replay files records by where their ids fall: before the last key, past
// it, replacing, removing, and a reserved record retiring its queued one
// that sorts after it. The live records, their measured size and the retired
// versions come out as the lines say.
TEST(UploadJournalApply, LinesInAnyKeyOrderLeaveTheRecordsTheySay) {
  // Builds a change whose key matches the record's own id, with a path that tells versions of the
  // same id apart.
  const auto stored = [](int n, const std::string& path) {
    return Change{numbered_id(n), running_record(numbered_id(n), path)};
  };
  const auto removed = [](int n) { return Change{numbered_id(n), std::nullopt}; };
  auto reserved = running_record(numbered_id(1), "/reserved");
  // Key 1 sorts first while the queued record it retires, 5, lies further on, so the retired entry
  // is found after the point of insertion.
  reserved.queued_id = numbered_id(5);

  State state;
  std::vector<Record> retired;
  apply(state, Transaction{kUser, {stored(5, "/a"), stored(2, "/b"), stored(9, "/c")}}, &retired);
  // Replaces 2, which retires /b, and removes 9, which retires /c. Removing 7 has no effect
  // because it was never stored, and 8 is simply added.
  apply(state, Transaction{kUser, {stored(2, "/b2"), removed(9), removed(7), stored(8, "/e")}}, &retired);
  // Storing 1 retires 5 and with it /a, the last entry in the retired list. Keys 1, 2, 3 and 8
  // remain.
  apply(state, Transaction{kUser, {Change{numbered_id(1), reserved}, stored(3, "/d")}}, &retired);

  std::vector<std::string> keys;
  std::vector<std::string> paths;
  std::uint64_t live_len = 0;
  for (const auto& [key, record] : state.records.at(kUser)) {
    keys.push_back(key);
    paths.push_back(record.path);
    // The live length is the sum of the encoded records alone, without ids, brackets or newlines.
    // Here it is worked out from scratch to check the running total that apply keeps.
    live_len += encode_record(record).size();
  }
  EXPECT_EQ(keys, (std::vector<std::string>{numbered_id(1), numbered_id(2), numbered_id(3), numbered_id(8)}));
  EXPECT_EQ(paths, (std::vector<std::string>{"/reserved", "/b2", "/d", "/e"}));
  EXPECT_EQ(state.live_len, live_len);
  std::vector<std::string> retired_paths;
  for (const auto& record : retired) retired_paths.push_back(record.path);
  EXPECT_EQ(retired_paths, (std::vector<std::string>{"/b", "/c", "/a"}));
}

// Covers the rules on ids: they must be UUIDs, the id given must be the record's key, and a
// reserved version must belong to the file it names.
TEST_F(UploadJournalStore, ChangesAreValidatedBeforeAnythingIsWritten) {
  auto journal = open_ok(folder_.path());
  const auto id = numbered_id(1);
  const auto valid = running_record(id, "/a");
  // Names the same file as the valid record, so each version case below has exactly the one fault
  // it introduces.
  const auto intent = VersionIntent{id, numbered_id(2), numbered_id(3), std::nullopt, true};
  struct Case {
    const char* name;
    std::string user;
    std::string id;
    std::function<void(Record&)> change;
  };
  // Some cases change the record and others the id passed with it. In "record id is the file id
  // though a content id exists" the id is a valid UUID and would have been right, but the content
  // id 5 has taken over as the key.
  const std::vector<Case> cases = {
      {"user is not a UUID", "user", id, [](Record&) {}},
      {"record id is not a UUID", kUser, "r1", [](Record& r) { r.upload.file_id = "r1"; }},
      {"record id is not the key", kUser, numbered_id(9), [](Record&) {}},
      {"content id is the key but not a UUID", kUser, "c", [](Record& r) { r.upload.content_id = "c"; }},
      {"record id is the file id though a content id exists", kUser, id,
       [](Record& r) { r.upload.content_id = numbered_id(5); }},
      {"queued id is not a UUID", kUser, id, [](Record& r) { r.queued_id = "q"; }},
      {"version intent id is not a UUID", kUser, id,
       [&](Record& r) {
         r.version_intent = intent;
         r.version_intent->request_id = "x";
       }},
      {"source version id is not a UUID", kUser, id,
       [&](Record& r) {
         r.version_intent = intent;
         r.version_intent->source_version_id = "x";
       }},
      {"reserved version of another file", kUser, id,
       [&](Record& r) {
         r.version_intent = intent;
         r.version_intent->file_id = numbered_id(4);
       }},
  };
  for (const auto& c : cases) {
    // A copy per case keeps one case's fault out of the next.
    auto record = valid;
    c.change(record);
    // The bad change comes second: nothing of the batch may be written.
    const std::vector<Change> changes = {Change{numbered_id(7), running_record(numbered_id(7), "/ok")},
                                         Change{c.id, record}};
    EXPECT_EQ(error_of(journal->update_batch(c.user, changes)), "invalid_request") << c.name;
  }
  EXPECT_EQ(journal_text(), "");
  EXPECT_TRUE(journal->list(kUser)->empty());

  // A queued record may name another file in its version intent; ids are
  // stored exactly as given.
  auto queued = valid;
  // While a record is queued its own file id need not match the version intent's. The same
  // mismatch was refused above for a record that is not queued.
  queued.queued = true;
  queued.version_intent = intent;
  queued.version_intent->file_id = numbered_id(4);
  EXPECT_TRUE(journal->update(kUser, id, queued));
  // Upper case and braces are both accepted as UUID spellings, but they are not normalised. Two
  // spellings of one id are two different keys.
  const std::string upper = "ABCDEF01-2345-4789-ABCD-EF0123456789";
  const std::string braced = "{abcdef01-2345-4789-abcd-ef0123456789}";
  put(*journal, "{" + kUser + "}", running_record(upper, "/upper"));
  put(*journal, kUser, running_record(braced, "/braced"));
  journal = open_ok(folder_.path());
  EXPECT_EQ(keys_of(*journal->list("{" + kUser + "}")), std::vector<std::string>{upper});
  // The braced id comes last because '{' sorts after the digits and letters a UUID can start with.
  // The user written with braces has its own list, which is why the upper-case id is not here.
  EXPECT_EQ(keys_of(*journal->list(kUser)), (std::vector<std::string>{id, braced}));
  EXPECT_NE(journal_text().find(upper), std::string::npos);
}

// A successful call leaves exactly one line, even when it changes no record.
TEST_F(UploadJournalStore, EmptyBatchesAndUnknownRemovalsStillAppendALine) {
  auto journal = open_ok(folder_.path());
  ASSERT_TRUE(journal->update_batch(kUser, {}));
  ASSERT_TRUE(journal->update(kUser, numbered_id(3), std::nullopt));
  EXPECT_EQ(journal_text(), "{\"user_id\":\"" + kUser + "\",\"changes\":[]}\n{\"user_id\":\"" + kUser +
                                "\",\"changes\":[[\"" + numbered_id(3) + "\",null]]}\n");
  // The length held in memory must follow these lines too, as it is compared with the real file
  // size.
  EXPECT_EQ(journal->file_len(), journal_text().size());
}

// A change reaches the live records only after its line has been written, so a failed write leaves
// memory and file in agreement.
TEST_F(UploadJournalStore, FailedAppendChangesNothing) {
  auto journal = open_ok(folder_.path());
  put(*journal, kUser, running_record(numbered_id(1), "/a"));
  const auto before = journal_text();
  // The journal's name taken by a folder: it cannot be opened for writing.
  fs::rename(journal_file(), folder_.path() / "saved");
  // Opening a folder for writing fails on any account, including root, which a test based on file
  // permissions could not promise.
  fs::create_directory(journal_file());
  EXPECT_EQ(error_of(journal->update(kUser, numbered_id(2), running_record(numbered_id(2), "/b"))),
            "upload_journal_failed");
  // Neither the records nor the remembered length may have moved. A wrong length would make later
  // writes disagree with the file.
  EXPECT_EQ(keys_of(*journal->list(kUser)), std::vector<std::string>{numbered_id(1)});
  EXPECT_EQ(journal->file_len(), before.size());
  fs::remove(journal_file());
  fs::rename(folder_.path() / "saved", journal_file());
  // The same store goes on working once the file is back, with no need to open it again. Id 2
  // stays absent, since its failed change is not retried.
  put(*journal, kUser, running_record(numbered_id(3), "/c"));
  journal = open_ok(folder_.path());
  EXPECT_EQ(keys_of(*journal->list(kUser)), (std::vector<std::string>{numbered_id(1), numbered_id(3)}));
}

TEST_F(UploadJournalStore, CompactsOnceTheFileOutgrowsTheLiveData) {
  auto journal = open_ok(folder_.path());
  // One live record rewritten many times per line: each line is about 2 MiB.
  const auto record = running_record(numbered_id(1), "/" + std::string(50000, 'x'));
  // All 20 changes carry the same id, so each line adds a lot to the file but the live data stays
  // at one record. That gap is what makes a compaction due.
  const std::vector<Change> changes(20, Change{record.key(), record});
  const auto line_size = encode_line(Transaction{kUser, changes}).size();
  std::uint64_t expected = 0;
  // Stops before the line that would take the file past the floor. The file growing by exactly one
  // line each time shows that no compaction has run so far.
  while (expected + line_size <= kCompactionFloor) {
    ASSERT_TRUE(journal->update_batch(kUser, changes));
    expected += line_size;
    ASSERT_EQ(fs::file_size(journal_file()), expected);
  }
  // The crossing write: its compaction fails while the temporary file's name
  // is taken, yet the change is stored (its line is synced) and reported so;
  // the compaction is tried again at the next change.
  const auto temporary = folder_.path() / "active-uploads-v2.tmp";
  fs::create_directory(temporary);
  auto renamed = record;
  renamed.name = "renamed";
  const std::vector<Change> renames(20, Change{renamed.key(), renamed});
  // The line is already stored when the compaction fails, so the call must succeed. Reporting an
  // error would make the caller believe that a durable change was lost.
  ASSERT_TRUE(journal->update_batch(kUser, renames));
  EXPECT_EQ(journal->list(kUser)->at(0).name, "renamed");
  EXPECT_EQ(journal->file_len(), fs::file_size(journal_file()));
  EXPECT_GT(fs::file_size(journal_file()), kCompactionFloor);

  fs::remove(temporary);
  // Writes the original name again, so the compacted file is expected to hold record and not
  // renamed. One line is left of everything written above.
  ASSERT_TRUE(journal->update_batch(kUser, changes));
  const auto compacted = journal_text();
  EXPECT_EQ(compacted, encode_line(Transaction{kUser, {Change{record.key(), record}}}));
  EXPECT_EQ(journal->file_len(), compacted.size());
  EXPECT_FALSE(fs::exists(temporary));
}

// Uses apply and compact directly, without an open store, so the state can be filled in one go.
TEST_F(UploadJournalStore, CompactionWritesAtMostTwoHundredRecordsPerLine) {
  State state;
  Transaction line{kUser, {}};
  // 450 records split into lines of 200, 200 and 50, which covers two full lines and a remainder.
  for (int i = 0; i < 450; ++i) line.changes.push_back(Change{numbered_id(i), running_record(numbered_id(i), "/p")});
  apply(state, line);
  apply(state, Transaction{kOtherUser, {}});  // a user without records has no line
  const auto path = journal_file();
  ASSERT_TRUE(UploadJournal::compact(path, state));
  const auto lines = lines_of(read_text(path));
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::size_t> counts;
  for (const auto& text : lines) counts.push_back(decode_line(text)->changes.size());
  EXPECT_EQ(counts, (std::vector<std::size_t>{200, 200, 50}));
  EXPECT_EQ(decode_line(lines[2])->changes.back().id, numbered_id(449));
  // compact also brings the state's file length up to date. If it did not, the next decision to
  // compact would use the old size.
  EXPECT_EQ(state.file_len, fs::file_size(path));
  // Multiplying one record's size works because the records differ only in ids of equal length.
  EXPECT_EQ(state.live_len, 450 * encode_record(running_record(numbered_id(0), "/p")).size());
}

TEST_F(UploadJournalStore, RetainedPathsNameEverySourceAndPath) {
  auto journal = open_ok(folder_.path());
  auto encrypted = running_record(numbered_id(2), "/home/doc.pdf");
  // An encrypted upload reads from a different file than the one the user chose, and both paths
  // must be kept. For a plain record the two are equal and the path is listed twice, as duplicates
  // are not removed.
  encrypted.source_path = "/cache/uploads/x.velun-enc";
  put(*journal, kOtherUser, encrypted);
  put(*journal, kUser, running_record(numbered_id(1), "/home/a"));
  journal = open_ok(folder_.path());
  // Users ascending ("0b7c..." before "6f1e..."), each record's source first.
  EXPECT_EQ(*journal->retained_paths(),
            (std::vector<std::string>{"/cache/uploads/x.velun-enc", "/home/doc.pdf", "/home/a", "/home/a"}));
}

TEST_F(UploadJournalStore, ProtectionRecordsKeepTheHistoryUntilACompaction) {
  auto journal = open_ok(folder_.path());
  const auto gone = running_record(numbered_id(1), "/gone");
  const auto live = running_record(numbered_id(2), "/live");
  put(*journal, kUser, gone);
  ASSERT_TRUE(journal->update(kUser, gone.key(), std::nullopt));
  put(*journal, kUser, live);
  put(*journal, kOtherUser, running_record(numbered_id(3), "/other"));
  // The live record 2 comes first, then the stored versions in file order: 1, which was removed
  // later, and 2 again. The removal line itself adds nothing, and the other user's record is left
  // out.
  EXPECT_EQ(keys_of(*journal->protection_records(kUser)),
            (std::vector<std::string>{numbered_id(2), numbered_id(1), numbered_id(2)}));

  // An older journal imported now: the compaction drops the history, the
  // imported copy adds its records at the end.
  json older;
  older[kUser][numbered_id(4)] = json::parse(encode_record(running_record(numbered_id(4), "/older")));
  write_text(folder_.path() / "active-uploads.json", older.dump());
  journal = open_ok(folder_.path());
  // Five entries from three sources: 2 and 4 are live, 2 and 4 are in the compacted line, and the
  // last 4 is from the imported copy. Record 1 is gone because the compaction wrote live records
  // only.
  EXPECT_EQ(keys_of(*journal->protection_records(kUser)),
            (std::vector<std::string>{numbered_id(2), numbered_id(4), numbered_id(2), numbered_id(4), numbered_id(4)}));
}

// ---- commands ----

class UploadJournalCommands : public UploadJournalStore {
 protected:
  // Runs before each test, so every command test starts with an empty journal and a source file of
  // five bytes.
  void SetUp() override {
    journal_ = open_ok(folder_.path());
    source_ = folder_.path() / "source.txt";
    write_text(source_, "hello");
  }
  // Takes the display name from the path and leaves the upload plain: no folder, no archive, no
  // encryption.
  QueuedUpload input(const fs::path& path) const {
    return QueuedUpload{path.string(), path.filename().string(), std::nullopt, false, false};
  }

  std::shared_ptr<UploadJournal> journal_;
  fs::path source_;
};

TEST_F(UploadJournalCommands, EnqueueStoresAQueuedRecord) {
  auto plain = upload_journal_enqueue(*journal_, kUser, input(source_), std::nullopt, false);
  ASSERT_TRUE(plain) << plain.error();
  const auto reply = json::parse(plain->text);
  EXPECT_TRUE(plain->text.starts_with("{\"queued\":true,\"upload\":{\"fileId\":\"")) << plain->text;
  const auto file_id = reply["upload"]["fileId"].get<std::string>();
  // Parsing the id and printing it again must give the same text, which shows that new ids are
  // written in the standard spelling.
  EXPECT_EQ(velun_lib::uuid::to_string(*velun_lib::uuid::parse(file_id)), file_id);
  // Position 14 is the first character of the third group, after 8 + 1 + 4 + 1 characters, and
  // holds the UUID version. New file ids are therefore random ones.
  EXPECT_EQ(file_id[14], '4');
  EXPECT_EQ(reply["upload"]["method"], "single");
  EXPECT_EQ(reply["identity"]["size"], 5);
  EXPECT_EQ(reply["sourcePath"], source_.string());

  const VersionIntent intent{numbered_id(1), numbered_id(2), numbered_id(3), std::nullopt, false};
  auto version = upload_journal_enqueue(*journal_, kUser, input(source_), intent, false);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->text.starts_with("{\"versionIntent\":{")) << version->text;
  EXPECT_EQ(version->text.find("ownedVersionSource"), std::string::npos);
  auto owned = upload_journal_enqueue(*journal_, kUser, input(source_), intent, true);
  ASSERT_TRUE(owned);
  EXPECT_NE(owned->text.find("\"ownedVersionSource\":true,\"queued\":true"), std::string::npos);

  auto listed = upload_journal_list(*journal_, kUser);
  ASSERT_TRUE(listed);
  // The same source was queued three times and gave three records, since each call makes a new
  // file id.
  EXPECT_EQ(json::parse(listed->text).size(), 3u);
}

TEST_F(UploadJournalCommands, QueuingFailuresStoreNothing) {
  fs::create_symlink(source_, folder_.path() / "link");
  // The link sits between two good files, so the batch has to fail as a whole even though the
  // first input was fine.
  const std::vector<QueuedUpload> inputs = {input(source_), input(folder_.path() / "link"), input(source_)};
  EXPECT_EQ(error_of(upload_journal_enqueue_batch(*journal_, kUser, inputs)), "symlink_upload");
  EXPECT_EQ(error_of(upload_journal_enqueue(*journal_, kUser, input(folder_.path() / "missing"), std::nullopt, false)),
            "file_io");
  EXPECT_EQ(error_of(upload_journal_enqueue(*journal_, "nobody", input(source_), std::nullopt, false)),
            "invalid_request");
  EXPECT_EQ(journal_text(), "");

  auto none = upload_journal_enqueue_batch(*journal_, kUser, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text, "[]");
  // Even an empty batch appends a line, which is why the batch of two that follows brings the
  // count to two and not one.
  EXPECT_EQ(lines_of(journal_text()).size(), 1u);

  auto stored =
      upload_journal_enqueue_batch(*journal_, kUser, std::vector<QueuedUpload>{input(source_), input(source_)});
  ASSERT_TRUE(stored);
  const auto records = json::parse(stored->text);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(lines_of(journal_text()).size(), 2u);
  // Both records share one line, in the order of the inputs, and the reply lists them in that
  // order too.
  const auto second_line = decode_line(lines_of(journal_text())[1]);
  EXPECT_EQ(second_line->changes[0].id, records[0]["upload"]["fileId"]);
  EXPECT_EQ(second_line->changes[1].id, records[1]["upload"]["fileId"]);
}

TEST_F(UploadJournalCommands, WritesAndRemovals) {
  const auto a = running_record(numbered_id(1), "/a");
  const auto b = running_record(numbered_id(2), "/b");
  // The steps build on each other: every one starts from the journal the previous one left, so
  // they cannot be reordered or run alone.
  struct Step {
    const char* name;
    std::function<std::expected<ReplyJson, std::string>()> run;
    std::vector<std::string> keys_after;
  };
  const std::vector<Step> steps = {
      {"write", [&] { return upload_journal_write(*journal_, kUser, a.key(), a); }, {a.key()}},
      {"write batch",
       [&] {
         const std::vector<Change> changes = {{b.key(), b}, {a.key(), std::nullopt}};
         return upload_journal_write_batch(*journal_, kUser, changes);
       },
       {b.key()}},
      {"write null removes", [&] { return upload_journal_write(*journal_, kUser, b.key(), std::nullopt); }, {}},
      {"remove unknown ids",
       [&] {
         // The same unknown id given twice is no error. Removing is allowed to repeat, so a caller
         // may try again without checking first.
         const std::vector<std::string> ids = {numbered_id(8), numbered_id(8)};
         return upload_journal_remove_batch(*journal_, kUser, ids);
       },
       {}},
  };
  // After step i the file has i + 1 lines, which shows that a batch with several changes is still
  // a single line.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto reply = steps[i].run();
    ASSERT_TRUE(reply) << steps[i].name << ": " << reply.error();
    EXPECT_EQ(reply->text, "null") << steps[i].name;
    EXPECT_EQ(keys_of(*journal_->list(kUser)), steps[i].keys_after) << steps[i].name;
    EXPECT_EQ(lines_of(journal_text()).size(), i + 1) << steps[i].name;
  }
  EXPECT_EQ(error_of(upload_journal_remove_batch(*journal_, kUser, std::vector<std::string>{"x"})), "invalid_request");
  // The id is valid but belongs to another record: a is keyed by 1, not 2.
  EXPECT_EQ(error_of(upload_journal_write(*journal_, kUser, numbered_id(2), a)), "invalid_request");
}

// Listing only looks the user up, so an id that is not a UUID is just a user without records.
// Scans use the id in a folder name and refuse it.
TEST_F(UploadJournalCommands, ListAndScansTreatUserIdsDifferently) {
  auto listed = upload_journal_list(*journal_, "not a uuid");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->text, "[]");
  EXPECT_EQ(error_of(upload_journal_scans(*journal_, "not a uuid")), "invalid_request");
  // Removing a scan that was never written succeeds and gives the same null reply as any other
  // removal.
  auto deleted = upload_journal_scan(*journal_, kUser, numbered_id(5), std::nullopt);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->text, "null");
}

// ---- folder-scan records ----

TEST_F(UploadJournalCommands, ScanRecordsLiveInAFolderPerUser) {
  const auto folder = folder_.path() / ("scans-v2-" + kUser);
  auto listed = journal_->scans(kUser);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // Listing must not create the folder, so asking about a user without scans leaves no trace on
  // disk.
  EXPECT_FALSE(fs::exists(folder));

  // Writing nothing means removal. With no record there it still succeeds, and unlike listing it
  // does create the user's folder.
  ASSERT_TRUE(journal_->scan_write(kUser, numbered_id(1), std::nullopt));
  EXPECT_TRUE(fs::is_directory(folder));

  const ScanIntent first{"batch-1", {"/home/a"}, "null", false};
  const ScanIntent second{"batch-1", {"/home/a", "/home/b"}, R"({"folderId":"f"})", true};
  ASSERT_TRUE(journal_->scan_write(kUser, numbered_id(1), first));
  // A second write under the same scan id replaces the whole file. The check below compares the
  // full text, so nothing of the first version may remain.
  ASSERT_TRUE(journal_->scan_write(kUser, numbered_id(1), second));
  struct stat status {};
  ASSERT_EQ(::stat((folder / (numbered_id(1) + ".json")).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text(folder / (numbered_id(1) + ".json")), encode_scan_intent(second));
  write_text(folder / (numbered_id(2) + ".tmp"), "{");
  // Together with the unfinished .tmp file above, this shows that listing picks files by their
  // .json ending. The broken text in the .tmp file would otherwise be noticed.
  write_text(folder / "notes.txt", "x");
  auto reply = upload_journal_scans(*journal_, kUser);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "[" + encode_scan_intent(second) + "]");

  // Another spelling of the user's id names its own folder.
  const std::string upper = "{" + kUser + "}";
  ASSERT_TRUE(journal_->scan_write(upper, numbered_id(3), first));
  EXPECT_TRUE(fs::exists(folder_.path() / ("scans-v2-" + upper) / (numbered_id(3) + ".json")));
  EXPECT_EQ(journal_->scans(kUser)->size(), 1u);

  ASSERT_TRUE(journal_->scan_write(kUser, numbered_id(1), std::nullopt));
  EXPECT_TRUE(journal_->scans(kUser)->empty());

  // A record that cannot be read is set aside; the others are still listed.
  write_text(folder / (numbered_id(4) + ".json"), "{\"id\":");
  // This good record shares the folder with a damaged one. Listing returns it and, as a side
  // effect, renames the damaged file.
  ASSERT_TRUE(journal_->scan_write(kUser, numbered_id(5), first));
  EXPECT_EQ(journal_->scans(kUser)->size(), 1u);
  EXPECT_FALSE(fs::exists(folder / (numbered_id(4) + ".json")));
  std::size_t aside = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    aside += entry.path().filename().string().starts_with(numbered_id(4) + ".json.damaged-");
  }
  EXPECT_EQ(aside, 1u);
  // Listing again gives the same answer. The set-aside file no longer ends in .json, so it is not
  // read a second time.
  EXPECT_EQ(journal_->scans(kUser)->size(), 1u);
}

TEST_F(UploadJournalCommands, ScanIdsMustBeUuids) {
  const ScanIntent intent{"b", {}, "null", false};
  // The scan id becomes part of a file name, so "../escape" would lead out of the user's folder if
  // it were accepted. An empty id would give a file with no name before its ending.
  for (const auto& [user, scan] :
       std::vector<std::pair<std::string, std::string>>{{"user", numbered_id(1)}, {kUser, "../escape"}, {kUser, ""}}) {
    EXPECT_EQ(error_of(journal_->scan_write(user, scan, intent)), "invalid_request") << user << " " << scan;
  }
  // The ids are checked before the folder is made, so refused calls leave nothing behind.
  EXPECT_FALSE(fs::exists(folder_.path() / ("scans-v2-" + kUser)));
}

// ---- crash safety ----

// What the journal must hold after some of the crash test's operations.
using Expected = std::map<std::string, std::map<std::string, std::string>>;  // user -> id -> path

// Users without records are left out on both sides of the comparison.
void drop_empty(Expected& state) {
  std::erase_if(state, [](const auto& user) { return user.second.empty(); });
}

// Computes what the journal should hold by applying operations from up to but not including to.
// Users and changes come from the operation number alone, so the model and the real journal see
// the same input.
void simulate(Expected& state, std::uint64_t from, std::uint64_t to) {
  for (auto op = from; op < to; ++op) {
    auto& records = state[upload_journal_test::crash_user(op)];
    for (const auto& change : upload_journal_test::crash_changes(op)) {
      if (change.record) {
        records[change.id] = change.record->path;
      } else {
        records.erase(change.id);
      }
    }
  }
  drop_empty(state);
}

// Reads the journal into the same shape as the model. Asking for every crash user also creates
// entries for users without records, which is why the empty ones are dropped before comparing.
Expected held(UploadJournal& journal) {
  Expected state;
  for (const auto& user : upload_journal_test::crash_users()) {
    auto& records = state[user];
    const auto listed = journal.list(user);
    for (const auto& record : *listed) records[record.key()] = record.path;
  }
  drop_empty(state);
  return state;
}

// What the next start finds in the data folder.
Expected reopened(const fs::path& data) {
  // Opening may repair the folder by cutting a torn line or rewriting the file. A check that needs
  // the state exactly as the kill left it must copy the folder before calling this.
  auto journal = UploadJournal::open(data, remember);
  EXPECT_TRUE(journal) << journal.error();
  return journal ? held(**journal) : Expected{};
}

// Each kill starts again from the same data folder.
void restore(const fs::path& from, const fs::path& to) {
  // Clearing the target first matters because the copy does not overwrite existing files, and
  // leftovers such as a temporary file would change what the next run sees.
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// A journal in folder holding the crash test's first ops operations.
void append_ops(const fs::path& folder, std::uint64_t ops) {
  // Assertions here return to the caller only, so the crash tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop when the starting journal could not be built.
  auto journal = open_ok(folder);
  ASSERT_TRUE(journal);
  for (std::uint64_t op = 0; op < ops; ++op) {
    ASSERT_TRUE(journal->update_batch(upload_journal_test::crash_user(op), upload_journal_test::crash_changes(op)));
  }
}

// Each kill starts from the journal in base; the child works on a copy in data.
class UploadJournalCrash : public ::testing::Test {
 protected:
  // Must be declared before base and data, because members are initialised in order and both are
  // built from it.
  TempFolder folder;
  const fs::path base = folder / "base";
  const fs::path data = folder / "data";
};

// A batch is all or nothing whatever step of its append a kill interrupts,
// and once its line is synced it is there for good.
TEST_F(UploadJournalCrash, AKillAtAnyStepOfAnAppendLeavesTheBatchWholeOrAbsent) {
  constexpr std::uint64_t first = 6;
  ASSERT_NO_FATAL_FAILURE(append_ops(base, first));
  Expected before;
  simulate(before, 0, first);
  // Batches of one to eight changes, removals among them.
  for (std::uint64_t op = first; op < first + 4; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op));
    // The two permitted outcomes are before and after. Anything between them would mean that a
    // batch was split.
    Expected after = before;
    simulate(after, op, op + 1);
    // Starts false for each operation and, once set, stays set for the later steps, since a line
    // that has been synced may not disappear again.
    bool synced = false;
    // The first function resets the folder, the second is the work to interrupt, the third checks
    // the folder after a kill at the named step, and the last receives the status of the work. The
    // check functions run in the test's own process, which is why they can set synced.
    const auto steps = velun_test::kill_at_every_step(
        [&] { restore(base, data); },
        [&](const velun_test::StepHook& hook) {
          // Returns 2 when the journal did not open and 1 when the update failed, so a bad status
          // tells which half went wrong.
          auto journal = UploadJournal::open(data, remember, hook);
          if (!journal) return 2;
          const auto changes = upload_journal_test::crash_changes(op);
          return (*journal)->update_batch(upload_journal_test::crash_user(op), changes) ? 0 : 1;
        },
        [&](const std::string& step) {
          // Set before the checks below, so the step that reports the sync is itself already held
          // to the stricter rule.
          synced = synced || step == "line synced";
          if (step == "line written") {
            // A power cut before the sync may keep part of the line: the
            // next start cuts the torn line off.
            const auto kept = fs::file_size(base / kJournalName);
            // Works on a second copy, since data is still needed untouched for the check after
            // this. If the file grew from 1000 to 1400 bytes, the copy is cut to 1200, which keeps
            // half of the new line and loses its newline.
            const fs::path torn = folder / "torn";
            restore(data, torn);
            fs::resize_file(torn / kJournalName, kept + (fs::file_size(data / kJournalName) - kept) / 2);
            EXPECT_EQ(reopened(torn), before) << "a torn line was applied";
            EXPECT_EQ(fs::file_size(torn / kJournalName), kept) << "the torn line was not cut off";
          }
          // This is the first open of data since the kill, so it sees exactly what the killed
          // process left.
          const Expected now = reopened(data);
          if (synced) {
            EXPECT_EQ(now, after) << "a synced batch was lost";
          } else {
            // Killing a process does not undo what it had already written, so before the sync the
            // batch may be found whole or not at all. Both are correct.
            EXPECT_TRUE(now == before || now == after) << "the batch was half applied";
          }
          // The start that repaired the file leaves it as it found it.
          EXPECT_EQ(reopened(data), now);
        },
        [&](int status) {
          EXPECT_EQ(status, 0);
          EXPECT_EQ(reopened(data), after);
        });
    // Without this step in the list, synced would have stayed false and the strict check would not
    // have run, leaving the test to pass without proving anything.
    EXPECT_NE(std::ranges::find(steps, "line synced"), steps.end()) << "the append reported no sync";
    // The finished run becomes the starting point for the next operation, so the journal grows by
    // one batch per round and before moves along with it.
    restore(data, base);
    before = std::move(after);
  }
}

// A start that finds a damaged line sets it aside and rewrites the journal
// without it: a kill at any step of that rewrite loses no record.
TEST_F(UploadJournalCrash, AKillAtAnyStepOfARewriteLosesNoRecord) {
  constexpr std::uint64_t ops = 6;
  ASSERT_NO_FATAL_FAILURE(append_ops(base, ops));
  auto lines = lines_of(read_text(base / kJournalName));
  ASSERT_EQ(lines.size(), ops);
  // Placed after three good lines with three more behind it, so records on both sides of the
  // damage must survive. It gets a newline below like the others, which makes it a complete
  // damaged line and not a torn one.
  lines.insert(lines.begin() + 3, "{\"damaged\":");
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  write_text(base / kJournalName, text);
  Expected expected;
  // All six operations are expected, because the inserted line stood for none of them.
  simulate(expected, 0, ops);

  // The rewrite happens inside open, so the child has nothing to do but open the folder.
  const auto steps = velun_test::kill_at_every_step(
      [&] { restore(base, data); },
      [&](const velun_test::StepHook& hook) { return UploadJournal::open(data, remember, hook) ? 0 : 1; },
      [&](const std::string&) {
        // Has to come before the text is read. This open finishes a rewrite that the kill
        // interrupted, and the next check looks at the file it leaves.
        EXPECT_EQ(reopened(data), expected);
        EXPECT_EQ(read_text(data / kJournalName).find("damaged"), std::string::npos) << "the rewrite was not finished";
      },
      [&](int status) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(reopened(data), expected);
      });
  // If the step names changed or no rewrite took place, the kills would miss the moment that
  // matters. Requiring the rename among the steps makes that visible.
  EXPECT_NE(std::ranges::find(steps, "compaction renamed"), steps.end()) << "the rewrite reported no rename";
}

}  // namespace
