#pragma once
// The open assistant session of one user: the store in memory and the
// run-time tables of the file actions. Commands work on deep copies
// (`clone`) and commit them back by the commit rule of the work frames.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/records.hpp"
#include "assistant/volumes/volumes.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::assistant {

namespace persistence {
struct Probe;
}

// A verified copy's original as it was tracked.
struct TrackedCopy {
  Stamp stamp;
  std::string sha256;
  friend bool operator==(const TrackedCopy&, const TrackedCopy&) = default;
};

// The most digests a session keeps by stamp.
inline constexpr std::size_t kFingerprintCacheLimit = 512;

struct Session {
  std::string instance;  // random UUID of this opening, renewed by every revoke
  std::filesystem::path store_path;
  Store store;
  std::vector<volumes::Volume> mounts;  // snapshot, refreshed in every command's copy
  std::optional<std::filesystem::path> project_upload;
  std::optional<std::string> project_owner;
  std::optional<std::string> activity;  // the activity working on this copy
  std::map<std::string, Permit> permits;
  // The originals tracked as verified copies in this opening, by resolved
  // path: their stamp and SHA-256 when they were tracked.
  std::map<std::filesystem::path, TrackedCopy> tracked_copies;
  // Digests of file contents by stamp; at most kFingerprintCacheLimit
  // entries, emptied whole before it would grow past them.
  std::map<Stamp, std::string> fingerprints;
  // The identities ("device:inode") of items moved in this opening.
  std::set<std::string> moved;

  // A deep copy: every field, the maps included.
  Session clone() const { return *this; }

  // The explicit roots, then the whole-Mac roots that are not explicit ones:
  // the first always, a later one only while its approved volume is mounted
  // as recorded (same device and mount id), local and writable.
  std::vector<std::filesystem::path> roots() const;
  // The page's path text confined to roots().
  std::expected<std::filesystem::path, std::string> resolve(std::string_view text, bool container) const;
  // As resolve (never a container), except that the project folder being
  // uploaded admits its own contents to the activity that started the upload.
  std::expected<std::filesystem::path, std::string> resolve_upload(std::string_view text) const;
  // Persists the store: the marker, a first index, the copy-record folder,
  // then the store file.
  std::expected<void, std::string> save() const;
  std::expected<void, std::string> save(const persistence::Probe& probe) const;
};

// The roots a listing or summary works under: the session's roots, or the
// scope's 1 to 128 folders confined to them ("assistant_path_denied").
std::expected<std::vector<std::filesystem::path>, std::string> read_roots(
    const Session& session, const std::optional<std::vector<std::string>>& scope);

// The open session's whole-Mac mode, polling the slot's lock every 5 ms for
// at most wait: "assistant_disk_busy" when it stays held, "file_io" when
// poisoned, "assistant_path_denied" without a session.
using SessionSlot = velun_shell::PoisonLock<std::optional<Session>>;
std::expected<bool, std::string> read_scope(SessionSlot& slot, std::chrono::milliseconds wait);

// Whether two paths have the same components (exact, no folding; a
// trailing separator adds none).
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes every permit issued for activity (no activity matches exactly the
// permits without one).
void forget_activity_permits(std::map<std::string, Permit>& permits, const std::optional<std::string>& activity);

}  // namespace velun_lib::assistant
