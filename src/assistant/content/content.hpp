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
//
// The recording call for uploads still answers false, "nothing was
// recorded", so that no caller takes a file for protected until it records
// for real.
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
#include <utility>
#include <vector>

#include "assistant/volumes/volumes.hpp"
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

// A local file known to hold the contents of a cloud file.
struct Source {
  fs::path path;
  Level privacy;
  std::optional<Identity> identity;
  std::optional<Identity> parent_identity;  // the folder that held it
  friend bool operator==(const Source&, const Source&) = default;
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
  const Source* current(const Key& key) const;
  std::expected<void, std::string> append(const fs::path& log_path, const std::vector<Record>& records);
  std::expected<void, std::string> compact_at(const fs::path& log_path);
  std::expected<void, std::string> change_index(const Key& key, const Source& source, bool add);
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
  std::map<Components, std::vector<Key>> paths_;
  std::map<Components, std::uint64_t> folder_count_;
  std::map<Components, std::set<Key>> folder_members_;
  std::map<IdentityKey, std::uint64_t> identity_count_;
  std::map<IdentityKey, std::set<Key>> identity_members_;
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
// drops consents of folders that may no longer carry one, writes.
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
// records. "invalid_request" when user_id is not a UUID. True when every
// record was recorded (an empty list at once), false when nothing was.
std::expected<bool, std::string> remember_encrypted_uploads(const fs::path& data_dir, std::string_view user_id,
                                                            std::span<const upload_journal::Record> records);

// Records a downloaded file at path as a copy of the cloud file file_id in
// the user's content records: "private" when it came encrypted (through the
// whole policy), else "standard" in the source log alone. True when it was
// recorded, false when nothing was (an unencrypted download whose log
// cannot be opened). "invalid_request" when user_id is not a UUID. Takes the
// registry itself: never call it with the registry held.
std::expected<bool, std::string> protect_download(const fs::path& data_dir, const std::string& user_id,
                                                  const std::string& file_id, const fs::path& path, bool encrypted);

}  // namespace velun_lib::assistant::content
