#pragma once
// The mounted file systems as the assistant sees them.
//
// What callers may rely on:
// - `mounts` gives the mount table in the system's order, read at most once
//   per second per table; it never fails (nothing readable gives an empty
//   list). Calls from many threads at once are safe.
// - A volume's `mount_id` stays the same while the same file system stays
//   mounted (also across a remount) and, for a disk whose file system has a
//   UUID (ext4, btrfs), across unmounting and mounting it again; another
//   file system at the same place gets another id. Compare it only for
//   equality.
// - Network file systems are never `local`; kernel pseudo file systems are
//   never `browsable`; no network or pseudo mount is asked anything beyond
//   the mount table (such a question can hang).
// - A volume path lies strictly below one of the volume parents "/media",
//   "/run/media" and "/mnt"; a volume is a mount whose mount point is a
//   volume path. This is the one place that decides it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velun_shell/poison_lock.hpp"

namespace velun_lib::assistant::volumes {

// One mounted file system.
struct Volume {
  std::string path;      // mount point, UTF-8 (invalid sequences replaced)
  std::string device;    // mounted-from name, decoded the same way
  std::string mount_id;  // "fsid_t { __fsid_val: [A, B], __non_exhaustive: () }"
  bool local = false;
  bool browsable = false;
  bool writable = false;
  std::string filesystem;
  friend bool operator==(const Volume&, const Volume&) = default;
};

// A mount table with its one-second cache.
class MountTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The text of the system's mount list (mountinfo form), or nothing.
  using Source = std::function<std::optional<std::string>()>;

  // The running process's mount table.
  MountTable();
  // A table over another source and clock (tests).
  MountTable(Source source, Clock clock);
  // The source that reads a mountinfo file.
  static Source file_source(std::filesystem::path mountinfo);

  std::vector<Volume> mounts();
  // The same list, shared rather than copied.
  std::shared_ptr<const std::vector<Volume>> snapshot();

  // The process-wide table, made on first use.
  static MountTable& shared();

 private:
  struct Cache {
    std::shared_ptr<const std::vector<Volume>> volumes;
    std::chrono::steady_clock::time_point taken;
  };
  Source source_;
  Clock clock_;
  velun_shell::PoisonLock<Cache> cache_;
};

// The volumes of mountinfo text, in its order.
std::vector<Volume> parse(const std::string& mountinfo);

// The process-wide mount table.
std::vector<Volume> mounts();
std::shared_ptr<const std::vector<Volume>> mount_snapshot();

// The deepest mount whose mount point contains path (components compared
// exactly); of equally deep ones the later. Null when none does.
const Volume* containing(const std::filesystem::path& path, std::span<const Volume> volumes);

// Whether the deepest mount containing path is local; false when none does.
bool local_path(const std::filesystem::path& path);
bool local_path(const std::filesystem::path& path, std::span<const Volume> volumes);

// Whether path lies strictly below one of the volume parents.
bool volume_path(const std::filesystem::path& path);

// The deepest volume containing path, or null.
const Volume* volume_of(const std::filesystem::path& path, std::span<const Volume> volumes);

// Whether prefix's components are the first components of path (exact bytes,
// repeated and trailing separators ignored).
bool within(std::string_view path, std::string_view prefix);
inline bool within(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  return within(std::string_view(path.native()), std::string_view(prefix.native()));
}
// The number of components of a path ("/" counts as one).
std::size_t depth(std::string_view path);

}  // namespace velun_lib::assistant::volumes
