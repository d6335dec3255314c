#pragma once
// Private to the assistant module: fingerprints of local files, the copy
// records that say an original has a verified cloud copy, their upkeep when
// the assistant moves originals, and the check of which cloud copies must
// stay protected.
//
// What callers may rely on:
// - A digest is the SHA-256 of the whole file as 64 lower-case hexadecimal
//   digits, taken only while the file's stamp (size, modification time,
//   identity) is the same before and after the reading
//   ("assistant_file_changed" otherwise). Nothing is cached from a reading
//   that failed.
// - The asynchronous operations run in the mutating shape of work.hpp: one
//   disk claim, a copy of the open session committed back also when the work
//   failed, and "assistant_stopped" as soon as the watcher sees a stop.
// - Paths are compared component by component, byte for byte.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/content/content.hpp"
#include "assistant/persistence.hpp"
#include "assistant/records.hpp"
#include "assistant/runtime.hpp"
#include "assistant/session.hpp"
#include "assistant/work.hpp"

namespace velun_lib::assistant {

// How an asynchronous operation of this file answers: once, with its value
// or an error code.
template <class T>
using Answered = std::function<void(std::expected<T, std::string>)>;

// --- fingerprints --------------------------------------------------------------

// The one buffer a file is read through.
inline constexpr std::size_t kFingerprintBuffer = 131'072;

// Told the number of bytes read so far after every read (tests only).
using ReadObserver = std::function<void(std::uint64_t)>;

// The digest of the regular file at path (never a folder, package or link:
// "assistant_path_denied"), the ticket checked before every read.
std::expected<std::string, std::string> fingerprint_ticket(const std::filesystem::path& path, const Ticket& ticket,
                                                           const ReadObserver& after_read = {});

// One fingerprinting: the file's stamp, its digest, and the stop flag the
// fingerprinting's ticket looked at.
struct Fingerprint {
  Stamp stamp;
  std::string sha256;
  std::shared_ptr<RunState> run;
};

// How a digest is computed when the session knows none for the stamp.
using Hashing = std::function<std::expected<std::string, std::string>(const std::filesystem::path&, const Ticket&)>;

// Fingerprints the page's path for the activity, from the session's digests
// when the stamp is known (the cache, then the tracked copies), else with
// hashing; the digest is kept under the stamp, the cache emptied whole
// before it would hold more than kFingerprintCacheLimit entries.
void cached_fingerprint_with_for(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path,
                                 std::optional<std::string> activity, Hashing hashing, Answered<Fingerprint> done);
// The same with fingerprint_ticket as the hashing.
void cached_fingerprint_for(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path,
                            std::optional<std::string> activity, Answered<Fingerprint> done);

// --- copy records ----------------------------------------------------------------

// Confirms that the file at path still has the digest sha256 (exact text)
// and keeps it for tracking.
void record_copy(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path, std::string sha256,
                 std::optional<std::string> activity, Answered<void> done);
// Records the file at path as the original of the cloud file file_id (a
// UUID, else "invalid_request" before anything else), then as a content
// source of that file with level. The file must have been fingerprinted at
// its current stamp in this opening ("assistant_copy_required").
void track_copy(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string file_id, std::string path,
                content::Level level, std::optional<std::string> activity, Answered<void> done);
// Whether a record of the journal for exactly path still describes the file
// there (same stamp, or both absent) and is stored unchanged.
bool has_verified_copy(const std::vector<CopyRecord>& journal, const std::filesystem::path& path,
                       const std::filesystem::path& store_path);

// --- upkeep after moves -------------------------------------------------------------

// Moves the records of from and of everything below it to to, and stores the
// changed ones in journal order (the first failure is the result; the
// memory is rewritten already).
std::expected<void, std::string> rewrite_copy_sources(Session& session, const std::filesystem::path& from,
                                                      const std::filesystem::path& to,
                                                      const persistence::Probe& probe = {});
// Finishes the pending relocations a stopped or crashed run left: a move
// proven done (the object at its target, or gone from a source folder that
// is still there) has the copy records it concerns and its content sources
// rewritten, one that did not happen is passed over, and one the disk
// cannot tell yet (its source unreadable) stays for a later try; the
// session is saved. On failure the list is left as it was.
std::expected<void, std::string> recover_source_relocations(Session& session, content::SharedPolicies& shared,
                                                            const persistence::Probe& probe = {});
// Drops the pending relocations the disk proves done or never done (a
// finished batch's own moves); the others stay.
void drop_settled_relocations(Session& session);
// Whether path or a folder above it, up to its granted root, was moved in
// this opening.
std::expected<bool, std::string> was_relocated(const Session& session, const std::filesystem::path& path);

// --- protected copies ----------------------------------------------------------------

// How long a copy stays protected after its original became unavailable.
inline constexpr std::uint64_t kProtectionWindowMs = 2'592'000'000;

// Re-examines every record of the copy against the disk at now (ms since
// the epoch), stores what changed, drops records unavailable for the whole
// window, and answers the records whose cloud copy must stay protected.
std::expected<std::vector<CopyRecord>, std::string> protected_copies_checked(Session& copy, std::uint64_t now,
                                                                             const Ticket& ticket,
                                                                             const persistence::Probe& probe = {});
// The check in the mutating shape for the activity, the time read from now.
using Millis = std::function<std::uint64_t()>;
void protected_copies(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                      std::optional<std::string> activity, Millis now, Answered<std::vector<CopyRecord>> done);

// --- shared by the above -------------------------------------------------------------

// The mutating shape with the ticket handed to the work.
using TicketedWork = std::function<Outcome(Session&, const Ticket&)>;
void session_work_ticketed(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                           const std::optional<std::string>& activity, TicketedWork work, Reply reply);

}  // namespace velun_lib::assistant
