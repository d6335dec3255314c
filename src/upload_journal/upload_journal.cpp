#include "upload_journal/upload_journal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "owned_folder/owned_folder.hpp"
#include "upload_journal/file_io.hpp"
#include "uuid/uuid.hpp"

namespace velun_lib::upload_journal {
namespace {

namespace fs = std::filesystem;

const std::string kFailed = "upload_journal_failed";
const std::string kInvalid = "invalid_request";

// Per user, the records handed to the assistant's content records at open.
using HandOver = std::map<std::string, std::vector<Record>>;

bool is_uuid(std::string_view text) { return uuid::parse(text).has_value(); }

bool valid_change(const Change& change) {
  if (!is_uuid(change.id)) return false;
  if (!change.record) return true;
  const Record& record = *change.record;
  if (!is_uuid(record.upload.file_id)) return false;
  if (const auto& intent = record.version_intent) {
    if (!is_uuid(intent->file_id) || !is_uuid(intent->expected_current_version_id) || !is_uuid(intent->request_id)) {
      return false;
    }
    if (intent->source_version_id && !is_uuid(*intent->source_version_id)) return false;
    if (!record.queued && record.upload.file_id != intent->file_id) return false;
  }
  if (change.id != record.key()) return false;
  if (record.upload.content_id && !is_uuid(*record.upload.content_id)) return false;
  if (record.queued_id && !is_uuid(*record.queued_id)) return false;
  return true;
}

bool valid_batch(std::string_view user_id, std::span<const Change> changes) {
  return is_uuid(user_id) && std::ranges::all_of(changes, valid_change);
}

// A decoded line the journal can use: every id in it a UUID.
bool usable(const Transaction& line) {
  return is_uuid(line.user_id) &&
         std::ranges::all_of(line.changes, [](const Change& change) { return is_uuid(change.id); });
}

// Replays the complete lines of the journal's text into state; bytes after
// the last line feed are the remains of an interrupted write and are left.
// A complete line that does not decode, or names ids that are not UUIDs, is
// skipped and collected in damaged.
void replay(std::string_view text, State& state, HandOver& hand_over, std::string& damaged) {
  // One line's buffer for every line: its changes keep their capacity.
  Transaction line;
  std::size_t position = 0;
  for (std::size_t end; (end = text.find('\n', position)) != std::string_view::npos; position = end + 1) {
    const auto bytes = text.substr(position, end + 1 - position);
    if (!decode_line_into(bytes, line) || !usable(line)) {
      damaged += bytes;
      continue;
    }
    // Every version a line held is handed over once: those replaced later
    // as they retire, the live ones at the end of the open.
    apply_in_place(state, line, &hand_over[line.user_id]);
    state.file_len += bytes.size();
  }
}

// Keeps the damaged lines in a file of their own beside the journal, so that
// the journal can be rewritten without them and nothing is lost for good.
std::expected<void, std::string> set_aside_lines(const fs::path& folder, std::string_view lines) {
  const auto path = folder / owned_folder::set_aside_name(kJournalName);
  auto fd = file_io::open_for_writing(path, true);
  if (!fd) return std::unexpected(fd.error().message);
  auto done = file_io::write_at(*fd, lines, 0, path);
  if (done) done = file_io::sync(*fd, path);
  if (done) done = file_io::sync_folder(folder);
  if (!done) return std::unexpected(done.error().message);
  owned_folder::report_set_aside(path, "uszkodzone wiersze dziennika wysyłania");
  return {};
}

// Splits an older journal into the users and records the journal can use
// (UUID ids) and reports whether anything was left out.
bool keep_usable(LegacyJournal& legacy) {
  bool dropped = false;
  for (auto user = legacy.begin(); user != legacy.end();) {
    if (!is_uuid(user->first)) {
      dropped = true;
      user = legacy.erase(user);
      continue;
    }
    dropped |= std::erase_if(user->second, [](const auto& entry) { return !is_uuid(entry.first); }) > 0;
    ++user;
  }
  return dropped;
}

// Sets the file's length to what was replayed, when it was size bytes long
// with a torn line after that, and syncs it. A file that is already that
// long is not truncated: that would only touch its times, and syncing the
// changed times waits for the file system's journal at every start.
std::expected<void, std::string> cut_to(const fs::path& journal, std::uint64_t length, std::uint64_t size) {
  auto fd = file_io::open_for_writing(journal, false);
  if (!fd) return std::unexpected(fd.error().message);
  if (size != length) {
    if (auto cut = file_io::truncate_to(*fd, length, journal); !cut) return std::unexpected(cut.error().message);
  }
  if (auto synced = file_io::sync(*fd, journal); !synced) return std::unexpected(synced.error().message);
  return {};
}

// Adds the older journal's records of each user, except those whose ids the
// user's live records already use as key or queued id.
void import_legacy(State& state, const LegacyJournal& legacy) {
  for (const auto& [user, records] : legacy) {
    std::set<std::string> known;
    if (const auto live = state.records.find(user); live != state.records.end()) {
      for (const auto& [key, record] : live->second) {
        known.insert(key);
        if (record.queued_id) known.insert(*record.queued_id);
      }
    }
    Transaction line{user, {}};
    for (const auto& [id, record] : records) {
      if (!known.contains(id)) line.changes.push_back(Change{id, record});
    }
    apply(state, std::move(line));
  }
}

// The names of the older journals imported earlier, in listing order.
std::expected<std::vector<fs::path>, std::string> imported_files(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (entries->path().filename().string().starts_with(kImportedPrefix)) found.push_back(entries->path());
  }
  if (error) return std::unexpected("list " + folder.string() + ": " + error.message());
  return found;
}

void append_records(std::vector<Record>& out, const std::map<std::string, Record>& records) {
  for (const auto& [id, record] : records) out.push_back(record);
}

// The content records' answer at open. Nothing they say stops start-up: a
// damaged policy already blocks what it protects, and any other refusal
// has the user's sources distrusted until they are rebuilt.
void accepted(const fs::path& folder, std::string_view user, const std::expected<bool, std::string>& remembered,
              const UnrecordedUploads& unrecorded) {
  if (remembered || remembered.error() == "assistant_content_policy_corrupt") return;
  std::fprintf(stderr, "[WARN] Nie zapisano źródeł wysyłanych plików użytkownika %.*s (%s); ochrona plików "
                       "prywatnych czeka na naprawę.\n",
               static_cast<int>(user.size()), user.data(), remembered.error().c_str());
  if (unrecorded) unrecorded(folder, user);
}

void hand_over_all(const fs::path& folder, const HandOver& hand_over, const RememberUploads& remember,
                   const UnrecordedUploads& unrecorded) {
  for (const auto& [user, records] : hand_over) {
    accepted(folder, user, remember(folder, user, views_of(records)), unrecorded);
  }
}

// Hands each user's live records over in one call, so that their content
// records are written once per user at open, not once per line's worth.
// The records are lent by view, so that opening a large journal neither
// copies nor moves any.
void hand_over_live(const fs::path& folder, const State& state, const RememberUploads& remember,
                    const UnrecordedUploads& unrecorded) {
  std::vector<const Record*> lent;
  for (const auto& [user, records] : state.records) {
    lent.clear();
    lent.reserve(records.size());
    for (const auto& [id, record] : records) lent.push_back(&record);
    accepted(folder, user, remember(folder, user, lent), unrecorded);
  }
}

std::expected<void, std::string> rename_legacy(const fs::path& folder) {
  const auto target = folder / (std::string(kImportedPrefix) + uuid::to_string(uuid::random_v4()) + ".json");
  const auto legacy = folder / kLegacyName;
  if (auto renamed = file_io::rename(legacy, target); !renamed) return std::unexpected(renamed.error().message);
  if (auto synced = file_io::sync_folder(folder); !synced) return std::unexpected(synced.error().message);
  return {};
}

void reached(const DurableSteps& steps, std::string_view step) {
  if (steps) steps(step);
}

// Writes line at the known end of the file and syncs it. After a failure
// the bytes past that end are cut off again where possible, so a line that
// was reported as failed does not come back at the next open.
std::expected<void, file_io::IoError> append_line(const fs::path& journal, std::uint64_t end, std::string_view line,
                                                  const DurableSteps& steps) {
  auto fd = file_io::open_for_writing(journal, false);
  if (!fd) return std::unexpected(fd.error());
  if (auto cut = file_io::truncate_to(*fd, end, journal); !cut) return std::unexpected(cut.error());
  auto written = file_io::write_at(*fd, line, end, journal);
  if (written) reached(steps, "line written");
  if (written) written = file_io::sync(*fd, journal);
  if (written) reached(steps, "line synced");
  if (!written) {
    (void)file_io::truncate_to(*fd, end, journal);
    return std::unexpected(written.error());
  }
  return {};
}

bool needs_compaction(const State& state) { return state.file_len > std::max(4 * state.live_len, kCompactionFloor); }

}  // namespace

std::vector<const Record*> views_of(std::span<const Record> records) {
  std::vector<const Record*> views;
  views.reserve(records.size());
  for (const auto& record : records) views.push_back(&record);
  return views;
}

void apply(State& state, Transaction line, std::vector<Record>* retired) { apply_in_place(state, line, retired); }

void apply_in_place(State& state, Transaction& line, std::vector<Record>* retired) {
  auto& records = state.records[line.user_id];
  // A record's size counts from when it is stored until it is replaced or
  // removed.
  const auto measured = [](const Record& record) { return static_cast<std::uint64_t>(encoded_size(record)); };
  // Where id is or would be filed. A compacted file lists each user's
  // records in ascending key order, so at open an id past the last key, the
  // usual case, is placed without a search of the map.
  const auto place_of = [&](const std::string& id) {
    if (records.empty() || records.rbegin()->first < id) return records.end();
    return records.lower_bound(id);
  };
  const auto retire = [&](std::map<std::string, Record>::iterator found) {
    state.live_len -= measured(found->second);
    if (retired) retired->push_back(std::move(found->second));
    return records.erase(found);
  };
  for (auto& change : line.changes) {
    auto place = place_of(change.id);
    if (place != records.end() && place->first == change.id) place = retire(place);
    if (!change.record) continue;
    // The running record replaces the queued one it names.
    if (change.record->queued_id) {
      if (const auto queued = records.find(*change.record->queued_id); queued != records.end()) {
        retire(queued);
        place = place_of(change.id);
      }
    }
    state.live_len += measured(*change.record);
    records.emplace_hint(place, std::move(change.id), std::move(*change.record));
  }
}

std::expected<Record, std::string> queued_record(const QueuedUpload& input) {
  auto identity = SourceIdentity::read(input.path);
  if (!identity) return std::unexpected(identity.error());
  Record record;
  record.queued = true;
  record.upload.file_id = uuid::to_string(uuid::random_v4());
  record.upload.method = "single";
  record.upload.encrypted = input.encrypted;
  record.path = input.path;
  record.name = input.name;
  record.identity = *identity;
  record.folder_id = input.folder_id;
  record.archive = input.archive;
  record.source_path = input.path;
  record.source_identity = *identity;
  return record;
}

UploadJournal::UploadJournal(fs::path journal_path, State state, RememberUploads remember, DurableSteps steps)
    : journal_path_(std::move(journal_path)),
      remember_(std::move(remember)),
      steps_(std::move(steps)),
      state_(std::move(state)) {}

std::expected<std::shared_ptr<UploadJournal>, std::string> UploadJournal::open(const fs::path& data_dir,
                                                                          RememberUploads remember,
                                                                          DurableSteps steps,
                                                                          UnrecordedUploads unrecorded) {
  std::error_code error;
  fs::create_directories(data_dir, error);
  if (error) return std::unexpected("create " + data_dir.string() + ": " + error.message());
  const auto journal = data_dir / kJournalName;
  State state;
  HandOver hand_over;

  auto text = file_io::map_file(journal);
  const bool had_journal = text.has_value();
  if (!text && text.error().code != ENOENT) return std::unexpected(text.error().message);
  bool rewrite = !had_journal;
  if (had_journal) {
    std::string damaged;
    const std::uint64_t size = text->text().size();
    replay(text->text(), state, hand_over, damaged);
    *text = {};
    if (!damaged.empty()) {
      if (auto kept = set_aside_lines(data_dir, damaged); !kept) return std::unexpected(kept.error());
      rewrite = true;
    } else if (auto cut = cut_to(journal, state.file_len, size); !cut) {
      return std::unexpected(cut.error());
    }
  }

  auto legacy_text = file_io::read_file(data_dir / kLegacyName);
  bool had_legacy = legacy_text.has_value();
  bool legacy_damaged = false;
  if (!legacy_text && legacy_text.error().code != ENOENT) return std::unexpected(legacy_text.error().message);
  if (had_legacy) {
    auto legacy = decode_legacy(*legacy_text);
    legacy_damaged = !legacy || keep_usable(*legacy);
    if (legacy) import_legacy(state, *legacy);
    rewrite = true;
  }

  auto imported = imported_files(data_dir);
  if (!imported) return std::unexpected(imported.error());
  for (const auto& path : *imported) {
    // A damaged copy only matters to the repair of content sources.
    auto content = file_io::read_file(path);
    if (!content) continue;
    auto older = decode_legacy(*content);
    if (!older) continue;
    keep_usable(*older);
    for (const auto& [user, records] : *older) append_records(hand_over[user], records);
  }
  hand_over_all(data_dir, hand_over, remember, unrecorded);
  hand_over.clear();
  hand_over_live(data_dir, state, remember, unrecorded);

  if (rewrite) {
    if (auto compacted = compact(journal, state, steps); !compacted) return std::unexpected(compacted.error());
  }
  if (legacy_damaged) {
    // Its usable records are in the journal now; the file stays for the
    // user under a name that says what became of it.
    auto moved = owned_folder::set_aside(data_dir / kLegacyName, "starszy dziennik wysyłania z uszkodzonymi wpisami");
    if (!moved) return std::unexpected(std::string(kLegacyName) + ": " + moved.error().text);
  } else if (had_legacy) {
    if (auto renamed = rename_legacy(data_dir); !renamed) return std::unexpected(renamed.error());
  }
  return std::make_shared<UploadJournal>(journal, std::move(state), std::move(remember), std::move(steps));
}

std::expected<void, std::string> UploadJournal::compact(const fs::path& journal_path, State& state,
                                                        const DurableSteps& steps) {
  auto temporary = journal_path;
  temporary.replace_extension("tmp");
  auto fd = file_io::open_for_writing(temporary, true);
  if (!fd) return std::unexpected(fd.error().message);
  std::uint64_t written = 0;
  std::string buffer;
  const auto flush = [&]() -> std::expected<void, file_io::IoError> {
    auto done = file_io::write_at(*fd, buffer, written, temporary);
    written += buffer.size();
    buffer.clear();
    return done;
  };
  for (const auto& [user, records] : state.records) {
    Transaction line{user, {}};
    for (auto record = records.begin(); record != records.end();) {
      line.changes.clear();
      for (; record != records.end() && line.changes.size() < kRecordsPerLine; ++record) {
        line.changes.push_back(Change{record->first, record->second});
      }
      buffer += encode_line(line);
      if (buffer.size() >= (1u << 20)) {
        if (auto done = flush(); !done) return std::unexpected(done.error().message);
      }
    }
  }
  if (auto done = flush(); !done) return std::unexpected(done.error().message);
  reached(steps, "compaction written");
  if (auto synced = file_io::sync(*fd, temporary); !synced) return std::unexpected(synced.error().message);
  reached(steps, "compaction synced");
  if (auto renamed = file_io::rename(temporary, journal_path); !renamed) {
    return std::unexpected(renamed.error().message);
  }
  reached(steps, "compaction renamed");
  state.file_len = written;
  if (const auto folder = journal_path.parent_path(); !folder.empty()) {
    if (auto synced = file_io::sync_folder(folder); !synced) return std::unexpected(synced.error().message);
    reached(steps, "compaction folder synced");
  }
  return {};
}

std::expected<void, std::string> UploadJournal::update_batch(std::string_view user_id,
                                                             std::span<const Change> changes) {
  if (!valid_batch(user_id, changes)) return std::unexpected(kInvalid);
  Transaction line{std::string(user_id), {changes.begin(), changes.end()}};
  const std::string text = encode_line(line);

  auto guard = state_.lock();
  if (!guard) return std::unexpected(kFailed);
  State& state = **guard;

  // The content records learn of every change to a record that is not queued
  // before the change is written; the journal lock is held across, always
  // taken before theirs.
  std::vector<const Record*> handed;
  const auto live = state.records.find(line.user_id);
  for (const auto& change : line.changes) {
    if (change.record) {
      if (!change.record->queued) handed.push_back(&*change.record);
    } else if (live != state.records.end()) {
      const auto record = live->second.find(change.id);
      if (record != live->second.end() && !record->second.queued) handed.push_back(&record->second);
    }
  }
  const auto folder = journal_path_.parent_path();
  if (folder.empty()) return std::unexpected(kFailed);
  // Only an error stops the batch; content records that recorded nothing
  // (false) do not.
  if (auto remembered = remember_(folder, user_id, handed); !remembered) {
    return std::unexpected(remembered.error());
  }
  reached(steps_, "content records told");

  if (auto appended = append_line(journal_path_, state.file_len, text, steps_); !appended) {
    return std::unexpected(kFailed);
  }
  state.file_len += text.size();
  apply(state, std::move(line));
  // The change is stored once its line is synced. Compaction is only
  // housekeeping: when it fails the file stays as it is and the next change
  // tries again.
  if (needs_compaction(state)) (void)compact(journal_path_, state, steps_);
  return {};
}

std::expected<void, std::string> UploadJournal::update(std::string_view user_id, std::string_view record_id,
                                                       std::optional<Record> record) {
  const Change change{std::string(record_id), std::move(record)};
  return update_batch(user_id, std::span(&change, 1));
}

std::expected<Record, std::string> UploadJournal::enqueue_version(std::string_view user_id, const QueuedUpload& input,
                                                                  std::optional<VersionIntent> version_intent,
                                                                  bool owned_version_source) {
  auto record = queued_record(input);
  if (!record) return std::unexpected(record.error());
  record->version_intent = std::move(version_intent);
  record->owned_version_source = owned_version_source;
  if (auto stored = update(user_id, record->key(), *record); !stored) return std::unexpected(stored.error());
  return record;
}

std::expected<std::vector<Record>, std::string> UploadJournal::enqueue_batch(std::string_view user_id,
                                                                             std::span<const QueuedUpload> inputs) {
  std::vector<Change> changes;
  changes.reserve(inputs.size());
  for (const auto& input : inputs) {
    auto record = queued_record(input);
    if (!record) return std::unexpected(record.error());
    changes.push_back(Change{record->key(), std::move(*record)});
  }
  if (auto stored = update_batch(user_id, changes); !stored) return std::unexpected(stored.error());
  std::vector<Record> records;
  records.reserve(changes.size());
  for (auto& change : changes) records.push_back(std::move(*change.record));
  return records;
}

std::expected<std::vector<Record>, std::string> UploadJournal::list(std::string_view user_id) const {
  auto guard = state_.lock();
  if (!guard) return std::unexpected(kFailed);
  std::vector<Record> out;
  if (const auto user = (*guard)->records.find(std::string(user_id)); user != (*guard)->records.end()) {
    append_records(out, user->second);
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> UploadJournal::retained_paths() const {
  auto guard = state_.lock();
  if (!guard) return std::unexpected(kFailed);
  std::vector<std::string> paths;
  for (const auto& [user, records] : (*guard)->records) {
    for (const auto& [id, record] : records) {
      paths.push_back(record.source_path);
      paths.push_back(record.path);
    }
  }
  return paths;
}

std::expected<std::uint64_t, std::string> UploadJournal::file_len() const {
  auto guard = state_.lock();
  if (!guard) return std::unexpected(kFailed);
  return (*guard)->file_len;
}

std::expected<std::vector<Record>, std::string> UploadJournal::protection_records(std::string_view user_id) const {
  auto out = list(user_id);
  if (!out) return out;
  // Read without the lock: a line being appended meanwhile may be torn and
  // is then skipped like any other piece that does not parse.
  auto text = file_io::read_file(journal_path_);
  if (!text) return std::unexpected(kFailed);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto piece = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(piece.size());
    auto line = decode_line(piece);
    if (!line || line->user_id != user_id) continue;
    for (auto& change : line->changes) {
      if (change.record) out->push_back(std::move(*change.record));
    }
  }
  const auto folder = journal_path_.parent_path();
  if (folder.empty()) return std::unexpected(kFailed);
  auto imported = imported_files(folder);
  if (!imported) return std::unexpected(kFailed);
  for (const auto& path : *imported) {
    auto content = file_io::read_file(path);
    if (!content) return std::unexpected(kFailed);
    auto older = decode_legacy(*content);
    if (!older) return std::unexpected(kFailed);
    if (const auto user = older->find(std::string(user_id)); user != older->end()) append_records(*out, user->second);
  }
  return out;
}

}  // namespace velun_lib::upload_journal
