// Copy records: an uploaded original's digest confirmed natively, the record
// that says it has a verified cloud copy, and the question whether a record
// still describes the file at a path.
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "assistant/assistant.hpp"
#include "assistant/confinement.hpp"
#include "assistant/consent.hpp"
#include "assistant/copies.hpp"
#include "assistant/persistence.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// Steps 5 to 10 of recording: the file must still be the one fingerprinted.
Outcome confirm_work(Session& copy, const Ticket& ticket, const std::string& path, const Fingerprint& fingerprint,
                     std::uint64_t noted) {
  // The fingerprint was taken under an earlier ticket, so both runs are looked at: noted is the
  // generation read before the hashing began, and the shared flag still shows a stop that reached
  // that first run after its digest was finished.
  if (noted != ticket.issued() || fingerprint.run->stop.load()) return fail("assistant_stopped");
  auto resolved = copy.resolve_upload(path);
  if (!resolved) return std::unexpected(resolved.error());
  auto now = stamp(*resolved);
  if (!now) return std::unexpected(now.error());
  // The digest belongs to the stamp, not to the path. A file saved again between the two runs gets
  // another stamp, and keeping the old digest for it would vouch for bytes nobody hashed.
  if (*now != fingerprint.stamp) return fail("assistant_file_changed");
  if (auto live = ticket.check(); !live) return std::unexpected(live.error());
  // Confirmed digests are kept whatever the cache holds: tracking needs
  // exactly this one.
  copy.fingerprints[fingerprint.stamp] = fingerprint.sha256;
  // There is no value to hand back; record_copy looks only at whether the outcome is an error.
  return nullptr;
}

// What tracking leaves for the content step after the commit.
struct Tracked {
  std::filesystem::path path;
  std::filesystem::path store_path;
};

// Runs on the session copy: finds the digest by the file's current stamp, replaces the journal
// record, stores it, and only then notes the tracked copy. The out parameter is filled on success
// alone, so it may be read only after a good outcome.
Outcome track_work(Session& copy, const Ticket& ticket, const std::string& file_id, const std::string& path,
                   Tracked& out) {
  auto resolved = copy.resolve_upload(path);
  if (!resolved) return std::unexpected(resolved.error());
  const auto found = files::status(*resolved);
  if (!found) return fail("file_io");
  if (found->kind != files::Kind::regular) return fail("assistant_path_denied");
  auto first = stamp(*resolved);
  if (!first) return std::unexpected(first.error());
  // The lookup hashes nothing. A file edited since its fingerprinting has a new stamp, finds no
  // entry and must be fingerprinted again before it can be tracked.
  const auto digest = copy.fingerprints.find(*first);
  if (digest == copy.fingerprints.end()) return fail("assistant_copy_required");
  const std::string sha256 = digest->second;
  if (auto live = ticket.check(); !live) return std::unexpected(live.error());
  // Keeps one record per cloud file: tracking the same file_id from a second path replaces the
  // first record. Records of other cloud files for this same path stay.
  std::erase_if(copy.store.copy_journal, [&](const CopyRecord& record) { return record.file_id == file_id; });
  auto second = stamp(*resolved);
  if (!second) return std::unexpected(second.error());
  const auto name = resolved->filename();
  if (name.empty()) return fail("assistant_path_denied");
  CopyRecord record{file_id, resolved->native(), name.native(), *second, std::nullopt, std::nullopt};
  copy.store.copy_journal.push_back(record);
  if (auto saved = persistence::save_copy(copy, record); !saved) return std::unexpected(saved.error());
  // A stop seen here comes after the record was stored. The outcome is then an error, so the
  // digest is not added to the tracked copies and the content step does not run.
  if (auto live = ticket.check(); !live) return std::unexpected(live.error());
  copy.tracked_copies[*resolved] = TrackedCopy{*first, sha256};
  out = Tracked{*resolved, copy.store_path};
  // A path's bytes need not be valid UTF-8, so the answer is a lossy rendering; the record above
  // keeps the native bytes.
  return velun_platform::text::lossy_utf8(resolved->native());
}

}  // namespace

// Works in two runs: the first fingerprints the file, the second confirms the stamp and keeps the
// digest. The callbacks hold assistant by reference, so it must outlive both.
void record_copy(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path, std::string sha256,
                 std::optional<std::string> activity, Answered<void> done) {
  // Read before the first run starts, so that confirm_work can refuse a second ticket issued under
  // a different generation.
  const std::uint64_t noted = assistant.generation();
  auto confirm = [&assistant, workers, path, sha256 = std::move(sha256), activity, noted,
                  done](std::expected<Fingerprint, std::string> fingerprint) mutable {
    if (!fingerprint) return done(std::unexpected(std::move(fingerprint.error())));
    // Compared as exact text: digests are lower-case hexadecimal, so the same digest sent in
    // capitals is refused as a changed file.
    if (fingerprint->sha256 != sha256) return done(fail("assistant_file_changed"));
    auto work = [path, fingerprint = std::move(*fingerprint), noted](Session& copy, const Ticket& ticket) {
      return confirm_work(copy, ticket, path, fingerprint, noted);
    };
    session_work_ticketed(assistant, workers, activity, std::move(work), [done](Outcome outcome) {
      if (!outcome) return done(std::unexpected(std::move(outcome.error())));
      done({});
    });
  };
  // The path is moved away only here, after confirm has taken its own copy for the second run.
  cached_fingerprint_for(assistant, workers, std::move(path), activity, std::move(confirm));
}

void track_copy(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string file_id, std::string path,
                content::Level level, std::optional<std::string> activity, Answered<void> done) {
  if (!uuid::parse(file_id)) return done(fail("invalid_request"));
  // Shared because the work fills it and the reply reads it later, while the outcome passed
  // between them carries no store path.
  auto tracked = std::make_shared<Tracked>();
  auto work = [file_id, path = std::move(path), tracked](Session& copy, const Ticket& ticket) {
    return track_work(copy, ticket, file_id, path, *tracked);
  };
  // The content step runs after the commit, outside the disk claim, and
  // only for the user the record was written for.
  session_work_ticketed(assistant, workers, activity, std::move(work),
                        [&assistant, file_id, level, tracked, done = std::move(done)](Outcome outcome) {
                          if (!outcome) return done(std::unexpected(std::move(outcome.error())));
                          if (auto open = current_session(assistant); !open)
                            return done(std::unexpected(std::move(open.error())));
                          // An error from this step is the final answer even though the copy
                          // record is already stored and committed.
                          done(remember_copy(assistant, file_id, tracked->path, level, tracked->store_path));
                        });
}

// Several records may name one path, since a file can be tracked under more than one file_id. A
// record that fails a test is passed over, and one that passes them all is enough; an empty
// journal gives false.
bool has_verified_copy(const std::vector<CopyRecord>& journal, const std::filesystem::path& path,
                       const std::filesystem::path& store_path) {
  for (const auto& record : journal) {
    if (record.path != path.native()) continue;
    auto taken = stamp(path);
    // A failed stamp becomes an empty optional, which equals only a record that has no original
    // stamp either.
    const std::optional<Stamp> now = taken ? std::optional(std::move(*taken)) : std::nullopt;
    if (now != record.original) continue;
    const auto text = files::read_file(persistence::record_path(store_path, record.file_id));
    if (!text) continue;
    const auto stored = persistence::parse_copy(*text);
    // The stored record must equal the one in memory in full; one that cannot be read or parsed,
    // or that differs, does not count as verified.
    if (stored && *stored == record) return true;
  }
  return false;
}

namespace commands {

void assistant_record_copy(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                           const std::string& sha256, std::optional<std::string> activity_id, Done<void> done) {
  record_copy(assistant, runtime_workers(app.runtime()), path, sha256, std::move(activity_id), std::move(done));
}

void assistant_track_copy(Assistant& assistant, velun_shell::AppHandle& app, const std::string& file_id,
                          const std::string& path, std::optional<std::string> activity_id,
                          std::optional<std::string> privacy_level, Done<void> done) {
  // Without a privacy level the default-constructed value is passed on; a text that does not parse
  // is refused before any work starts, not treated as missing.
  content::Level level;
  if (privacy_level) {
    level = content::parse_privacy(*privacy_level);
    if (!level) return done(fail("invalid_request"));
  }
  track_copy(assistant, runtime_workers(app.runtime()), file_id, path, level, std::move(activity_id), std::move(done));
}

}  // namespace commands

}  // namespace velun_lib::assistant
