#pragma once
// The assistant's content records: which local files are sources of which
// cloud files and how private they are, the folders whose documents the
// user consented to have read, and the process-wide registry that caches
// both per account.
//
// What callers may rely on:
// - Every account's policy lives in A/U.content.json (consents only, with a
//   backup of the same bytes in A/U.content.json.bak) and its sources in the
//   append-only log A/U.sources.jsonl beside it. A fetch through the
//   registry checks both files on disk again; a damaged file answers
//   "assistant_content_policy_corrupt", never an empty policy.
// - A log whose indexes could not be kept answers every protection question
//   with yes and refuses every change until it is replaced.
// - Lock order: the assistant's session lock, then the registry
//   (SharedPolicies::registry), then the registry's logs lock.
// - The consent revision only grows; readers compare values to notice that
//   consents or sources changed.
// - An account whose upload sources could not be recorded when the upload
//   journal opened answers "assistant_content_policy_corrupt" until its
//   sources are repaired, so nothing those sources would protect is read.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assistant/volumes/volumes.hpp"
#include "content_extraction/content_extraction.hpp"
#include "upload_journal/upload_journal.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::assistant::content {

namespace fs = std::filesystem;

// Privacy of a cloud file. Where it may be unknown it is an optional, and
// std::optional's order is the strictness order: unknown < standard <
// private < vault.
enum class Privacy : std::uint8_t { standard = 1, private_ = 2, vault = 3 };
using Level = std::optional<Privacy>;

std::string_view privacy_text(Privacy privacy);
std::optional<Privacy> parse_privacy(std::string_view text);

// A file's identity when it was recorded.
struct Identity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<std::array<std::uint8_t, 16>> volume;  // the volume's UUID
  bool persistent = false;                             // the volume keeps inode numbers across mounts
  friend bool operator==(const Identity&, const Identity&) = default;
};

// A local file known to hold the contents of a cloud file. Its path is kept
// as the path's text: a log holds one per record, and a path object costs
// several allocations more (one per component).
struct Source {
  std::string path;
  Level privacy;
  std::optional<Identity> identity;
  std::optional<Identity> parent_identity;  // the folder that held it
  // Paths compare as path objects do ("a//b" is "a/b"), as they always have.
  friend bool operator==(const Source& a, const Source& b);
};

// A folder the user consented to have its documents read: its resolved
// path and its identity text ("device:inode") at the moment of the grant.
struct Consent {
  std::string path;
  std::string identity;
  friend bool operator==(const Consent&, const Consent&) = default;
};

// One account's content policy. A source's position in its file's list is
// its slot; lists are appended to, never reordered.
struct Policy {
  std::vector<Consent> consents;
  std::map<std::string, std::vector<Source>> sources;
  friend bool operator==(const Policy&, const Policy&) = default;
};

// The policy file's bytes: consents and "sources_version" 1, compact.
std::expected<std::string, std::string> serialise_policy_file(const Policy& policy);
// A policy file's text read as a policy (inline sources of the older
// layout included); nothing when it is not one.
std::optional<Policy> parse_policy_file(std::string_view text);

// A copy record of the session's store: the cloud file, the local original
// and the identity text of its stamp ("device:inode").
struct CopyFact {
  std::string file_id;
  fs::path path;
  std::optional<std::string> original;
};

// What the content rules need of an open assistant session; the assistant
// fills it in from its session.
struct SessionFacts {
  fs::path store_path;
  std::string instance;
  std::vector<fs::path> roots;          // the roots in effect, explicit ones first
  std::vector<volumes::Volume> mounts;  // the session's mount snapshot
  // The session's confinement of a page's path text to its roots.
  std::function<std::expected<fs::path, std::string>(std::string_view text, bool container)> resolve;
  // A page's path text made absolute ("~" expanded), not resolved.
  std::function<std::expected<fs::path, std::string>(std::string_view text)> expand;
  // The identity text ("device:inode") of the object at a path.
  std::function<std::expected<std::string, std::string>(const fs::path& path)> identity;
  std::vector<CopyFact> copies;  // the store's copy records, in order
};

// Where durable steps are reported (crash tests); empty in the program.
using Steps = std::function<void(std::string_view step)>;

namespace source_log {

using Key = std::pair<std::string, std::uint64_t>;  // (file id, slot)

struct Record {
  std::string file_id;
  std::uint64_t slot = 0;
  Source source;
};

// The compact line of a record, without its line feed ("file_io" when the
// source cannot be written: a path that is not UTF-8).
std::expected<std::string, std::string> line(const Record& record);
// The length of line(record), without writing it.
std::expected<std::uint64_t, std::string> line_length(const Record& record);
// The same for a record's parts, without building the record.
std::expected<std::uint64_t, std::string> line_length(const std::string& file_id, std::uint64_t slot,
                                                      const Source& source);
// A line read as a record (white space around the object allowed).
std::optional<Record> parse_line(std::string_view text);
// Whether a policy file's text is JSON whose "sources_version" is the
// integer 1 (its sources live in the log).
bool declares_log(std::string_view text);

// The file's size and modification time when last read or written.
struct DiskStamp {
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> modified;
  friend bool operator==(const DiskStamp&, const DiskStamp&) = default;
};

// The log path of a policy path: A/U.content.json -> A/U.sources.jsonl.
fs::path path(const fs::path& policy_path);
// Nothing when the file's metadata cannot be read.
std::optional<DiskStamp> disk_stamp(const fs::path& log_path);

// An identity's index key: (kind, volume UUID or zeros, device or 0, inode).
using IdentityKey = std::tuple<std::uint8_t, std::array<std::uint8_t, 16>, std::uint64_t, std::uint64_t>;
// The keys a stored identity is indexed under (none when its volume is
// known but not persistent).
std::vector<IdentityKey> keys(const Identity& identity);
// The keys an identity is looked up under.
std::vector<IdentityKey> lookup_keys(const Identity& identity);

// Replaces target with bytes through a fresh temporary sibling, synced, and
// syncs the folder. No backup is kept. "file_io" on any failure.
std::expected<void, std::string> atomic(const fs::path& target, std::string_view bytes, const Steps& steps = {});

// Whether a save outside a batch compacts the log.
bool compaction_due(std::uint64_t committed_length, std::uint64_t live_bytes);
inline constexpr std::uint64_t kCompactAt = 1'048'576;

using Components = std::vector<std::string>;
Components components(const fs::path& path);
// The same for a path's text, without making a path of it.
Components text_components(std::string_view path);
// Whether two paths' texts have the same components ("a//b" is "a/b"),
// compared without splitting either into a list.
bool same_components(std::string_view a, std::string_view b);

// Hashes for the indexes only ever asked for one exact key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept;
};
struct IdentityKeyHash {
  std::size_t operator()(const IdentityKey& key) const noexcept;
};

// The in-memory form of one source log. Not locked: the registry's logs
// lock is held around every call.
class Log {
 public:
  static std::expected<Log, std::string> open(const fs::path& policy_path, bool tolerant);
  // A log holding exactly these records as committed (repair).
  static std::expected<Log, std::string> from(std::map<Key, Source> committed);

  std::expected<void, std::string> stage(const Key& key, const Source& source);
  std::expected<void, std::string> save_inner(const fs::path& policy_path, const Policy& policy,
                                              bool write_policy_file);
  std::expected<void, std::string> compact(const fs::path& policy_path);
  // Re-reads the file when it changed on disk, merging it into policy.
  std::expected<void, std::string> refresh(const fs::path& policy_path, Policy& policy);
  void merge(Policy& policy) const;
  void merge_file(const std::string& file_id, Policy& policy) const;

  std::vector<Key> under(const fs::path& folder) const;
  std::vector<Key> related(const fs::path& path, std::span<const Identity> identities) const;
  // Whether the path or an identity is protected by a source (`protected`
  // is a C++ keyword).
  bool is_protected(const fs::path& path, std::span<const Identity> identities) const;

  std::expected<void, std::string> index_change(const Key& key, const Source& source, bool add);
  std::expected<void, std::string> reindex();

  std::optional<std::string> batch;  // the open rewrite batch
  Steps steps;                        // durable steps, for crash tests

  const std::map<Key, Source>& committed() const { return committed_; }
  const std::map<Key, Source>& staged() const { return staged_; }
  std::uint64_t committed_length() const { return committed_length_; }
  std::uint64_t live_bytes() const { return live_bytes_; }
  bool unreliable() const { return unreliable_; }
  const std::optional<DiskStamp>& stamp() const { return stamp_; }
  // Lines a tolerant open skipped.
  std::uint64_t skipped() const { return skipped_; }

 private:
  // A record to write, lent by the policy being saved.
  struct Pending {
    const std::string* file_id;
    std::uint64_t slot;
    const Source* source;
  };
  const Source* current(const Key& key) const;
  std::expected<void, std::string> append(const fs::path& log_path, std::span<const Pending> records);
  std::expected<void, std::string> compact_at(const fs::path& log_path);
  std::expected<void, std::string> change_index(const Key& key, const Source& source, bool add);
  // Which protective sources lie in each folder and carry each identity.
  // Only related() asks, so they are gathered at its first call and kept up
  // to date from then on: a log opened or filled without that question
  // never holds a second copy of every key.
  struct Members {
    std::unordered_map<std::string, std::set<Key>, TextHash, std::equal_to<>> folders;
    std::unordered_map<IdentityKey, std::set<Key>, IdentityKeyHash> identities;
  };
  const Members& members() const;
  void report(std::string_view step) const {
    if (steps) steps(step);
  }

  std::optional<DiskStamp> stamp_;
  std::map<Key, Source> committed_;
  std::map<Key, Source> staged_;
  std::uint64_t committed_length_ = 0;
  std::uint64_t live_bytes_ = 0;
  std::uint64_t skipped_ = 0;
  bool unreliable_ = false;
  // Every source by path key (see source_log.cpp): a path's components in
  // one text, in the order of the components themselves; the keys at one
  // path in the order they were gathered, then added. Only under() asks, so
  // like members_ it is gathered at its first call and kept up to date from
  // then on.
  using Paths = std::multimap<std::string, Key>;
  const Paths& paths() const;
  mutable std::optional<Paths> paths_;
  // Visits each record as the indexes hold it: a staged source in place of
  // its committed one, then the staged sources that have none.
  template <class Visit>
  void for_each_current(Visit visit) const;
  // Protective sources per folder (by the folder's path key) and per
  // identity key, which is all is_protected needs.
  std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> folder_count_;
  std::unordered_map<IdentityKey, std::uint64_t, IdentityKeyHash> identity_count_;
  // Built by members(); the registry's logs lock is held around every call.
  mutable std::optional<Members> members_;
};

// Reads a policy with its log, choosing between the policy file and its
// backup, moving inline sources into the log and rewriting the policy file
// in the current layout.
std::expected<std::pair<Policy, Log>, std::string> load(const fs::path& policy_path);
// Rebuilds the log from every line that can still be read; policy gains
// every distinct source seen.
std::expected<Log, std::string> repair_sources(const fs::path& policy_path, Policy& policy);
// repair_sources, then a save with the policy file.
std::expected<Log, std::string> repair(const fs::path& policy_path, Policy& policy);

}  // namespace source_log

// The policy registry: cached policies and logs by policy path.
struct Policies {
  std::map<fs::path, Policy> policies;
  velun_shell::PoisonLock<std::map<fs::path, source_log::Log>> logs;
  // Policy paths of accounts whose upload sources were lost at start-up:
  // damaged until repaired.
  std::set<fs::path> unrecorded;

  // The cached policy after checking the files on disk.
  std::expected<std::reference_wrapper<Policy>, std::string> policy_file(const fs::path& policy_path);
  std::expected<void, std::string> save_file(const fs::path& policy_path, std::atomic<std::uint64_t>& revision);
  // Whether any account's sources beside the session's store protect path
  // or one of the identities. Another account's damaged policy file is
  // passed over when its source log can still be read; the session's own
  // is an error.
  std::expected<bool, std::string> protected_all(const SessionFacts& session, const fs::path& path,
                                                 std::span<const Identity> identities);
};

// The handle of the process-wide registry and the consent revision.
class SharedPolicies {
 public:
  static std::shared_ptr<SharedPolicies> shared();

  // Moves on every consent or source change and on every new assistant
  // generation, so that a document read in progress fails at its next check.
  std::atomic<std::uint64_t>& consent_revision() { return consent_revision_; }
  velun_shell::PoisonLock<Policies>& registry() { return registry_; }

  // Registry operations for a session (lock held by the caller).
  static std::expected<std::reference_wrapper<Policy>, std::string> policy(Policies& registry,
                                                                         const SessionFacts& session);
  std::expected<void, std::string> save(Policies& registry, const SessionFacts& session);
  std::expected<void, std::string> save_revocation(Policies& registry, const SessionFacts& session);

 private:
  std::atomic<std::uint64_t> consent_revision_{0};
  velun_shell::PoisonLock<Policies> registry_;
};

// The policy path of a session's store path: "content.json" as the
// extension.
fs::path policy_path(const fs::path& store_path);

// Fetches the session's policy, so that file work fails before it starts
// when the policy or its log is damaged.
std::expected<void, std::string> preflight(SharedPolicies& shared, const SessionFacts& session);
// The open-time bookkeeping: imports the session's copies (none yet),
// drops every consent (each belongs to the session it was given in), writes.
std::expected<void, std::string> backfill_session(SharedPolicies& shared, const SessionFacts& session);

// --- sources -----------------------------------------------------------------

// The identity of what path names (links followed): its device and inode
// and its volume; nothing when it has no status.
std::optional<Identity> identity_of(const fs::path& path);

// A (device, inode) pair remembered elsewhere: an upload's source identity
// or a copy record's stamp.
struct RecordedIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  friend bool operator==(const RecordedIdentity&, const RecordedIdentity&) = default;
};
// "device:inode", split at the first colon, each half an unsigned 64-bit
// decimal number with an optional leading "+"; nothing for anything else.
std::optional<RecordedIdentity> parse_recorded_identity(std::string_view text);

// Records one source of file_id in memory. Its level is the strictest the
// file has ever had; an existing source at the same path gains a missing
// identity or parent identity and is never made less strict.
void remember_source(Policy& policy, const std::string& file_id, const fs::path& path, Level level);
// Gives the file's source at path a recorded identity (with its volume when
// the file now at path is still that file), or adds a source carrying it.
// The level is taken as given.
void remember_recorded_identity(Policy& policy, const std::string& file_id, const fs::path& path, Level level,
                                const std::optional<RecordedIdentity>& recorded);

// The keys of the session's sources at or under path, taken before a file
// action moves or renames it.
std::expected<std::vector<source_log::Key>, std::string> source_keys(SharedPolicies& shared,
                                                                     const SessionFacts& session,
                                                                     const fs::path& path);

// --- rewrites ----------------------------------------------------------------

// A move of a local file or folder whose sources follow it: exactly the
// given keys, or every source at or below from when there are none.
struct Move {
  fs::path from;
  fs::path to;
  std::optional<std::vector<source_log::Key>> keys;
};

// Moves the sources of the moves to their new paths (levels and identities
// kept, parent identities read again) and writes them, or keeps them staged
// while a rewrite batch is open. Missing file ids or slots are skipped.
std::expected<void, std::string> rewrite_sources_selected(SharedPolicies& shared, const SessionFacts& session,
                                                          std::span<const Move> moves);
std::expected<void, std::string> rewrite_sources(SharedPolicies& shared, const SessionFacts& session,
                                                 const fs::path& old_path, const fs::path& new_path);
// At most one batch per policy file, its id in memory only: "assistant_busy"
// when another id is active (beginning the same id again is accepted).
std::expected<void, std::string> begin_rewrite_batch(SharedPolicies& shared, const SessionFacts& session,
                                                     const std::string& id);
// Writes the batch's staged records in one save; a failed write leaves the
// batch open for a retry. Finishing with no batch open just saves.
std::expected<void, std::string> finish_rewrite_batch(SharedPolicies& shared, const SessionFacts& session,
                                                      const std::string& id);
// Finishes whatever batch is open on the session's policy file.
std::expected<void, std::string> finish_pending_batch(SharedPolicies& shared, const SessionFacts& session);

// --- repair and protection -------------------------------------------------------

// The store paths (A/U.json) of every account with any file in the
// session's assistant folder, the session's own included; sorted.
std::expected<std::vector<fs::path>, std::string> account_journals(const SessionFacts& session);
// Rebuilds an account's sources from its copy records, its upload-journal
// records, the inline sources of its policy file and backup, and the
// readable lines of its log; the own account's policy file is rewritten
// with no consents. The account's mark of lost upload sources is cleared.
// The caller holds the registry.
std::expected<void, std::string> repair_account_sources(Policies& registry, std::atomic<std::uint64_t>& revision,
                                                        const SessionFacts& account,
                                                        std::span<const upload_journal::Record> records, bool own);
// Raises the level of the sources of file_ids (never lowering "vault") to
// level ("private" or "vault"); "invalid_request" for a bad user id, more
// than 100,000 file ids, a file id that is not a UUID, or "standard". The
// caller holds the registry.
inline constexpr std::size_t kMaxProtectedFiles = 100'000;
std::expected<void, std::string> protect_account_sources(Policies& registry, std::atomic<std::uint64_t>& revision,
                                                         const fs::path& data_dir, std::string_view user_id,
                                                         std::span<const std::string> file_ids, Privacy level);

// --- consent ---------------------------------------------------------------

enum class ContentLanguage { pl, en };

struct ConfirmationCopy {
  std::string message;
  std::string confirm;
  std::string cancel;
  friend bool operator==(const ConfirmationCopy&, const ConfirmationCopy&) = default;
};

// Whether a resolved folder may carry a consent at all: not the home folder
// or above it, not "/", not a volume root, not a mount point.
bool named_content_folder(const fs::path& path, std::span<const volumes::Volume> mounts);

struct Target {
  fs::path path;
  std::string identity;
  friend bool operator==(const Target&, const Target&) = default;
};
std::expected<Target, std::string> consent_target(const SessionFacts& session, std::string_view path);
std::expected<void, std::string> set_consent(std::vector<Consent>& consents, const SessionFacts& session,
                                             std::string_view path, bool allowed, std::atomic<std::uint64_t>& revision);
std::expected<bool, std::string> set_confirmed_consent(std::vector<Consent>& consents, const SessionFacts& session,
                                                       std::string_view path, bool allowed, bool confirmed,
                                                       std::atomic<std::uint64_t>& revision);
std::vector<std::string> allowed_roots(const std::vector<Consent>& consents, const SessionFacts& session);
std::vector<std::string> effective_roots(const std::vector<Consent>& consents, const SessionFacts& session);
std::expected<ConfirmationCopy, std::string> confirmation_copy(const fs::path& resolved, bool english);
// Drops every consent (all) or those whose folder is no longer a root of
// the session copy, and writes the policy file.
std::expected<void, std::string> forget_consent(SharedPolicies& shared, const SessionFacts& session, bool all);

// Records the sources of finished (not queued) uploads in the user's content
// records: through the whole policy when one of them is private (encrypted,
// or its new version may not be processed), else in the source log alone.
// "invalid_request" when user_id is not a UUID. True when every record was
// recorded (an empty list at once); false when some standard one could not
// be (a relative path, a path that is not UTF-8, or a log that cannot be
// opened); "file_io" when a private one could not be, after recording the
// others. Takes the registry itself.
std::expected<bool, std::string> remember_encrypted_uploads(const fs::path& data_dir, std::string_view user_id,
                                                            upload_journal::RecordViews records);

// Marks the user's account as missing upload sources (the journal's
// hand-over failed at start-up): its policy answers
// "assistant_content_policy_corrupt" until repair_account_sources rebuilds
// it. A user id that is not a UUID names no account and is ignored.
void mark_unrecorded(const fs::path& data_dir, std::string_view user_id);

// Imports the session's copy records as sources of unknown level.
void bootstrap(Policy& policy, const SessionFacts& session);

// Records a downloaded file at path as a copy of the cloud file file_id in
// the user's content records: "private" when it came encrypted (through the
// whole policy), else "standard" in the source log alone. True when it was
// recorded, false when nothing was (an unencrypted download whose log
// cannot be opened). "invalid_request" when user_id is not a UUID. Takes the
// registry itself: never call it with the registry held.
std::expected<bool, std::string> protect_download(const fs::path& data_dir, const std::string& user_id,
                                                  const std::string& file_id, const fs::path& path, bool encrypted);

// --- reading document text ---------------------------------------------------

// How a local file's text is read, by its name's extension.
enum class TextKind { text, document, pdf, unsupported };

// The reply of a read: the file's name, its kind, the page count (PDFs
// only) and at most 4,000 characters of its text with their count.
struct TextResult {
  std::string name;
  TextKind kind = TextKind::unsupported;
  std::optional<std::uint64_t> pages;
  std::uint64_t chars = 0;
  std::string text;
  friend bool operator==(const TextResult&, const TextResult&) = default;
  // {"name", "kind", "pages" (PDFs only), "chars", "text"}
  std::string to_json() const;
};

inline constexpr std::uint64_t READ_SIZE_LIMIT = 52'428'800;  // bytes; a larger file is never read
inline constexpr std::size_t PLAIN_TEXT_BYTES = 16'000;       // read of a plain-text file

// The kind of a file name: "txt", "csv", "md" text; "rtf", "doc", "docx",
// "odt" documents; "pdf"; ASCII letter case ignored. A name that is not
// UTF-8 has no extension.
TextKind text_kind(std::string_view name);

// The first `most` characters (Unicode scalar values) of text read as UTF-8,
// every byte that begins no character counting as one U+FFFD.
struct Characters {
  std::string text;
  std::uint64_t count = 0;
};
Characters first_characters(std::string_view text, std::size_t most);

// The identity of the file an open descriptor holds; "file_io" when its
// status cannot be read. An unknown volume is no error.
std::expected<Identity, std::string> opened_identity(const velun_platform::files::Fd& file);

// The text of an opened regular file, by kind: a plain-text file's first
// 16,000 bytes; a document or PDF through the document-text child, which
// gets a duplicate of the descriptor. Nothing is read of an unsupported
// kind. The runner's errors and the probe's pass through unchanged; name is
// left to the caller.
std::expected<TextResult, std::string> read_opened(const velun_platform::files::Fd& file, std::string_view name,
                                                   const content_extraction::Probe& probe,
                                                   const content_extraction::RunnerLimits& limits = {});

// --- commands ------------------------------------------------------------------

// One source as the page sees it: {"fileId", "path", "privacyLevel"}.
struct SourceRef {
  std::string file_id;
  std::string path;
  Level level;
  std::string to_json() const;
};

// The most updates or imports one call of assistant_content_sources takes.
inline constexpr std::size_t kMaxSourceChanges = 10'000;

// The work of assistant_content_sources once the live session and then the
// registry are held: imports (file id, path) pairs and applies levels
// learned for file ids (each element an object or a two-element array, its
// shape already checked), then replies the sources related to path, or
// every source without it. A refused element leaves the cached policy as it
// was.
std::expected<std::vector<SourceRef>, std::string> content_sources(
    SharedPolicies& shared, Policies& registry, const SessionFacts& session,
    const std::optional<std::vector<nlohmann::json>>& updates,
    const std::optional<std::vector<nlohmann::json>>& imports, const std::optional<std::string>& path);

// The content step of tracking a copy, under the same locks: records path
// as a source of file_id in the session's policy and writes it.
std::expected<void, std::string> remember_copy(SharedPolicies& shared, Policies& registry,
                                               const SessionFacts& session, const std::string& file_id,
                                               const fs::path& path, Level level);

}  // namespace velun_lib::assistant::content
