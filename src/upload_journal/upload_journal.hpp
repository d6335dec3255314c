#pragma once
// The durable journal of queued and running uploads of every user, and the
// per-user records of folder scans that have not finished.
//
// One JSON Lines file, "active-uploads-v2.jsonl", in the application data
// folder: every change is one appended and synced line before it counts; an
// in-memory index of the live records answers every read; the file is
// rewritten from memory when it has grown to several times the live data.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <velun_shell/poison_lock.hpp>

#include "upload_journal/records.hpp"

namespace velun_lib::upload_journal {

inline constexpr std::string_view kJournalName = "active-uploads-v2.jsonl";
inline constexpr std::string_view kLegacyName = "active-uploads.json";
inline constexpr std::string_view kImportedPrefix = "active-uploads-v1-imported-";
inline constexpr std::string_view kScansPrefix = "scans-v2-";
// A compacted file holds at most this many records per line.
inline constexpr std::size_t kRecordsPerLine = 200;
// Compaction waits until the file is at least this large.
inline constexpr std::uint64_t kCompactionFloor = 16 * 1024 * 1024;

// The live records and how they relate to the file.
struct State {
  std::map<std::string, std::map<std::string, Record>> records;  // user id -> record id -> record
  std::uint64_t file_len = 0;                                    // bytes of complete lines at the start of the file
  std::uint64_t live_len = 0;                                    // compact JSON bytes of the live records
};

// Applies one line to the state (pass an rvalue to move its records in).
// With retired, the records the line replaces or removes are moved there.
void apply(State& state, Transaction line, std::vector<Record>* retired = nullptr);
// The same, moving the records out of line and leaving its changes' capacity
// for the next line.
void apply_in_place(State& state, Transaction& line, std::vector<Record>* retired = nullptr);

// Records lent by the journal for the length of one call: the hand-over
// names them instead of copying them (an open hands over every record).
using RecordViews = std::span<const Record* const>;
// Views of every element of records, in their order.
std::vector<const Record*> views_of(std::span<const Record> records);

// Hands records to the assistant's content records before they count: the
// application data folder, the user id and records of that user. True when
// the records were recorded, false when nothing was recorded (the journal
// goes on either way), or an error code. The application passes
// assistant::content::remember_encrypted_uploads.
using RememberUploads = std::function<std::expected<bool, std::string>(
    const std::filesystem::path& data_dir, std::string_view user_id, RecordViews records)>;

// Told at open of a user whose records the content records refused with a
// code other than "assistant_content_policy_corrupt" (a passing write
// failure, a path they could not take): start-up goes on, and the content
// records distrust that user's sources until they are rebuilt from the
// journal. The application passes assistant::content::mark_unrecorded.
using UnrecordedUploads = std::function<void(const std::filesystem::path& data_dir, std::string_view user_id)>;

// Told each durable step of the journal's writes once it is done ("line
// written", "line synced", "compaction renamed", ...). Empty in the program;
// crash tests stop the process at each step in turn.
using DurableSteps = std::function<void(std::string_view step)>;

// A new queued record for input, with a fresh random file id; the error code
// of reading the file's identity ("file_io", "symlink_upload").
std::expected<Record, std::string> queued_record(const QueuedUpload& input);

class UploadJournal {
 public:
  // Opens "active-uploads-v2.jsonl" in data_dir (created when missing):
  // replays it, cuts a torn last line off, imports the older journal once,
  // hands the records to the assistant's content records and compacts when
  // the file was missing or an older journal was imported. A hand-over the
  // content records refuse never ends start-up: one line on standard error,
  // and unrecorded is told of the user. The error is a message, which then
  // ends start-up.
  static std::expected<std::shared_ptr<UploadJournal>, std::string> open(const std::filesystem::path& data_dir,
                                                                          RememberUploads remember,
                                                                          DurableSteps steps = {},
                                                                          UnrecordedUploads unrecorded = {});

  UploadJournal(std::filesystem::path journal_path, State state, RememberUploads remember, DurableSteps steps = {});

  // Stores or removes records of one user as one appended, synced line.
  // "invalid_request", "upload_journal_failed", or the content records' code.
  std::expected<void, std::string> update_batch(std::string_view user_id, std::span<const Change> changes);
  std::expected<void, std::string> update(std::string_view user_id, std::string_view record_id,
                                          std::optional<Record> record);
  std::expected<Record, std::string> enqueue_version(std::string_view user_id, const QueuedUpload& input,
                                                     std::optional<VersionIntent> version_intent,
                                                     bool owned_version_source);
  std::expected<std::vector<Record>, std::string> enqueue_batch(std::string_view user_id,
                                                                std::span<const QueuedUpload> inputs);

  // Copies of the user's live records in ascending key order.
  std::expected<std::vector<Record>, std::string> list(std::string_view user_id) const;
  // Paths of the upload temporaries that records still reference: of every
  // record, its sourcePath then its path. Fails with "upload_journal_failed"
  // when the journal's lock is poisoned.
  std::expected<std::vector<std::string>, std::string> retained_paths() const;
  // Every record the user's uploads have had: live ones, then those in the
  // file's history, then those of imported older journals.
  std::expected<std::vector<Record>, std::string> protection_records(std::string_view user_id) const;

  // Folder-scan records, one file each in "scans-v2-" + user id.
  std::expected<void, std::string> scan_write(std::string_view user_id, std::string_view scan_id,
                                              const std::optional<ScanIntent>& intent) const;
  std::expected<std::vector<ScanIntent>, std::string> scans(std::string_view user_id) const;

  // Rewrites the file from the live records, at most 200 per line, through
  // a temporary file; sets file_len. The error is a message.
  static std::expected<void, std::string> compact(const std::filesystem::path& journal_path, State& state,
                                                  const DurableSteps& steps = {});

  const std::filesystem::path& journal_path() const { return journal_path_; }
  // Bytes of complete lines in the file as this journal knows it.
  std::expected<std::uint64_t, std::string> file_len() const;

 private:
  std::filesystem::path journal_path_;
  RememberUploads remember_;
  DurableSteps steps_;
  mutable velun_shell::PoisonLock<State> state_;
};

// The journal commands' bodies. Each runs on the blocking pool and answers
// the reply's JSON text or a bare error code.
struct ReplyJson {
  std::string text;
};

std::expected<ReplyJson, std::string> upload_journal_enqueue(UploadJournal& journal, std::string_view user_id,
                                                             const QueuedUpload& input,
                                                             std::optional<VersionIntent> version_intent,
                                                             bool owned_version_source);
std::expected<ReplyJson, std::string> upload_journal_enqueue_batch(UploadJournal& journal, std::string_view user_id,
                                                                   std::span<const QueuedUpload> inputs);
std::expected<ReplyJson, std::string> upload_journal_write(UploadJournal& journal, std::string_view user_id,
                                                           std::string_view file_id, std::optional<Record> record);
std::expected<ReplyJson, std::string> upload_journal_write_batch(UploadJournal& journal, std::string_view user_id,
                                                                 std::span<const Change> changes);
std::expected<ReplyJson, std::string> upload_journal_remove_batch(UploadJournal& journal, std::string_view user_id,
                                                                  std::span<const std::string> ids);
std::expected<ReplyJson, std::string> upload_journal_list(UploadJournal& journal, std::string_view user_id);
std::expected<ReplyJson, std::string> upload_journal_scan(UploadJournal& journal, std::string_view user_id,
                                                          std::string_view scan_id, std::optional<ScanIntent> intent);
std::expected<ReplyJson, std::string> upload_journal_scans(UploadJournal& journal, std::string_view user_id);

// The reply as the page receives it.
inline std::string to_json(const ReplyJson& reply) { return reply.text; }

// The journal commands' bodies are the functions above, as the command table
// names them.
namespace commands {
using upload_journal::upload_journal_enqueue;
using upload_journal::upload_journal_enqueue_batch;
using upload_journal::upload_journal_list;
using upload_journal::upload_journal_remove_batch;
using upload_journal::upload_journal_scan;
using upload_journal::upload_journal_scans;
using upload_journal::upload_journal_write;
using upload_journal::upload_journal_write_batch;
}  // namespace commands

}  // namespace velun_lib::upload_journal
