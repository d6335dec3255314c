#pragma once
// The mounted file systems as the assistant sees them.
//
// What callers may rely on:
// - `mounts` gives the mount table in the system's order, read at most once
//   per second per table; it never fails (nothing readable gives an empty
//   list). Calls from many threads at once are safe.
// - A volume's `mount_id` stays the same while the same file system stays
//   mounted (also across a remount) and, for a disk whose file system
//   derives its id from its UUID (ext2/3/4, xfs, btrfs), across unmounting
//   and mounting it again; another file system at the same place gets
//   another id. Compare it only for equality.
// - `local` is an allow-list: file systems on a block device (fuseblk
//   included), memory file systems, overlays and the kernel's own; every
//   other type (network, any other FUSE type, unknown) is not local.
//   Kernel pseudo file systems are never `browsable`. Only local disk file
//   systems (never a FUSE one) are asked anything beyond the mount table:
//   a network, FUSE or pseudo mount is never opened (it can hang).
// - A volume is a mount whose mount point lies strictly below one of the
//   volume parents "/media", "/run/media" and "/mnt"; a volume path is a
//   volume's mount point or a path inside one. A folder below a parent that
//   is no mount and lies in none ("/run/media/<user>", "/media/<user>")
//   is not a volume path. This is the one place that decides it.
// - `candidates` never fails and runs no program: it reads the mount table
//   and the kernel's block-device tree (sysfs). Every question about one
//   computation's disks shares a 2-second deadline; a disk asked about after
//   it is left out. A non-empty answer is served again for 3 seconds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
// The same, the file system ids asked of lookup (mount point, major, minor)
// instead of the file system (tests).
using IdLookup = std::function<std::optional<std::pair<std::int32_t, std::int32_t>>(const std::string&, unsigned,
                                                                                      unsigned)>;
std::vector<Volume> parse(const std::string& mountinfo, const IdLookup& lookup);

// The process-wide mount table.
std::vector<Volume> mounts();
std::shared_ptr<const std::vector<Volume>> mount_snapshot();

// The deepest mount whose mount point contains path (components compared
// exactly); of equally deep ones the later. Null when none does.
const Volume* containing(const std::filesystem::path& path, std::span<const Volume> volumes);

// Whether the deepest mount containing path is local; false when none does.
bool local_path(const std::filesystem::path& path);
bool local_path(const std::filesystem::path& path, std::span<const Volume> volumes);

// Whether path is a volume's mount point or lies inside a volume (over the
// process-wide table, or over volumes).
bool volume_path(const std::filesystem::path& path);
bool volume_path(const std::filesystem::path& path, std::span<const Volume> volumes);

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

// Where discovery reads the system. The running program always uses the
// defaults; tests point them at fixture trees.
struct DiscoverySources {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  std::filesystem::path sysfs = "/sys";
  std::function<std::vector<Volume>()> mounts;  // empty: the process-wide table
  Clock clock;                                  // empty: the steady clock
};

// The questions of one candidate computation, all bounded by its deadline.
class Discovery {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  Discovery(const DiscoverySources& sources, Instant deadline);

  // The kernel's name of the block device a mount source names ("/dev/sdb1"
  // -> "sdb1", "/dev/mapper/x" -> its "dm-N"), when it is a disk: a block
  // device other than a loop, RAM, compressed-RAM or network block device.
  std::optional<std::string> block(std::string_view device) const;
  // As block, but nothing once the deadline has passed.
  std::optional<std::string> info(std::string_view device) const;
  // Whether the block device is backed by physical storage: its stacked
  // devices (device-mapper, LUKS, LVM, md) followed at most 3 levels, each
  // leaf a device of some bus, and no loop device (a disk image) on the way.
  bool physical(const std::string& name, int level) const;
  // The device and every device it is stacked on (for a partition, those
  // of its disk), the device itself included.
  std::vector<std::string> chain(const std::string& name) const;

 private:
  std::filesystem::path node(const std::string& name) const;
  std::optional<std::string> mapper_name(std::string_view name) const;
  std::vector<std::string> slaves(const std::string& name) const;
  std::optional<std::string> partition_parent(const std::string& name) const;

  std::filesystem::path block_root_;
  DiscoverySources::Clock clock_;
  Instant deadline_;
};

// Whether the mount source names a disk (see Discovery::block).
bool disk_device(std::string_view device);
bool disk_device(std::string_view device, const std::filesystem::path& sysfs);

// The eligible volumes with their 3-second cache.
class Candidates {
 public:
  explicit Candidates(DiscoverySources sources = {});
  std::vector<Volume> list();
  // The process-wide cache, made on first use.
  static Candidates& shared();

 private:
  std::vector<Volume> compute();
  std::chrono::steady_clock::time_point now() const;

  struct Cache {
    std::optional<std::vector<Volume>> volumes;
    std::chrono::steady_clock::time_point taken;
  };
  DiscoverySources sources_;
  velun_shell::PoisonLock<Cache> cache_;
};

// The eligible volumes: physical local disks mounted writable below a volume
// parent, neither another system's installation, nor a backup destination,
// nor sharing a device with "/". Never fails.
std::vector<Volume> candidates();

}  // namespace velun_lib::assistant::volumes
