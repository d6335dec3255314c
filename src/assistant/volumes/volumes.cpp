#include "assistant/volumes/volumes.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "velun_platform/mounts.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::volumes {
namespace {

// File systems whose data lives on this computer: those on a block device
// (fuseblk among them: a disk file system run by a FUSE daemon), memory
// file systems and overlays of them. Every other type, every other FUSE
// type (a cloud drive, a remote shell, a desktop's network folders) among
// them, is not local; so is anything unknown.
constexpr std::array<std::string_view, 33> kLocal = {
    "ext2",    "ext3",     "ext4",   "xfs",     "btrfs",   "bcachefs", "f2fs",    "jfs",    "reiserfs",
    "reiser4", "nilfs2",   "zfs",    "vfat",    "msdos",   "exfat",    "ntfs",    "ntfs3",  "hfs",
    "hfsplus", "apfs",     "udf",    "iso9660", "squashfs", "erofs",   "ufs",     "minix",  "fuseblk",
    "tmpfs",   "ramfs",    "overlay", "ecryptfs", "cramfs", "zonefs",
};

// Kernel file systems that hold no user files.
constexpr std::array<std::string_view, 24> kPseudo = {
    "proc",   "sysfs",    "cgroup",  "cgroup2",   "devpts",   "devtmpfs", "autofs",      "mqueue",
    "debugfs", "tracefs", "securityfs", "pstore", "bpf",      "configfs", "fusectl",     "hugetlbfs",
    "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs", "rootfs", "fuse.portal", "ramfs",
};

// Where removable and other extra volumes are mounted.
constexpr std::array<std::string_view, 3> kVolumeParents = {"/media", "/run/media", "/mnt"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool has_option(std::string_view options, std::string_view wanted) {
  std::size_t at = 0;
  while (at <= options.size()) {
    const std::size_t end = std::min(options.find(',', at), options.size());
    if (options.substr(at, end - at) == wanted) return true;
    at = end + 1;
  }
  return false;
}

std::string id_text(std::int64_t first, std::int64_t second) {
  return "fsid_t { __fsid_val: [" + std::to_string(first) + ", " + std::to_string(second) +
         "], __non_exhaustive: () }";
}

Volume volume_of_mount(const velun_platform::mounts::Mount& mount, const IdLookup& lookup) {
  Volume volume;
  volume.path = velun_platform::text::lossy_utf8(mount.mount_point);
  volume.device = velun_platform::text::lossy_utf8(mount.source);
  volume.filesystem = velun_platform::text::lossy_utf8(mount.filesystem);
  // Kernel file systems are this computer's own.
  volume.local = listed(kLocal, mount.filesystem) || listed(kPseudo, mount.filesystem);
  volume.browsable = !listed(kPseudo, mount.filesystem);
  volume.writable = !has_option(mount.mount_options, "ro") && !has_option(mount.super_options, "ro");
  // A disk file system is asked for its own id, which ext4, xfs and btrfs
  // (whose mounts show an anonymous device, major 0) derive from their
  // UUID, so that it survives remounting and replugging. Every other mount
  // is told apart by its device numbers and never opened here: a network
  // or FUSE mount (fuseblk included) can hang the caller.
  const bool fuse = mount.filesystem == "fuseblk" || mount.filesystem.starts_with("fuse");
  const bool disk = volume.local && volume.browsable && !fuse && (mount.major != 0 || mount.filesystem == "btrfs");
  std::optional<std::pair<std::int32_t, std::int32_t>> id;
  if (disk) id = lookup(mount.mount_point, mount.major, mount.minor);
  volume.mount_id = id ? id_text(id->first, id->second)
                       : id_text(static_cast<std::int32_t>(mount.major), static_cast<std::int32_t>(mount.minor));
  return volume;
}

std::optional<std::pair<std::int32_t, std::int32_t>> system_id(const std::string& mount_point, unsigned major,
                                                               unsigned minor) {
  const auto id = velun_platform::mounts::filesystem_id(mount_point, major, minor);
  if (!id) return std::nullopt;
  return std::pair(id->first, id->second);
}

}  // namespace

std::size_t depth(std::string_view path) {
  std::size_t count = path.starts_with('/') ? 1 : 0;
  for (std::size_t at = 0; at < path.size();) {
    while (at < path.size() && path[at] == '/') ++at;
    if (at == path.size()) break;
    ++count;
    while (at < path.size() && path[at] != '/') ++at;
  }
  return count;
}

namespace {

// The deepest of the volumes that pass keep and contain path; of equally
// deep ones the later.
template <class Keep>
const Volume* deepest(const std::filesystem::path& path, std::span<const Volume> volumes, Keep keep) {
  const Volume* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& volume : volumes) {
    if (!keep(volume) || !within(std::string_view(path.native()), volume.path)) continue;
    const std::size_t d = depth(volume.path);
    if (!best || d >= best_depth) {
      best = &volume;
      best_depth = d;
    }
  }
  return best;
}

}  // namespace

MountTable::MountTable() : MountTable(file_source("/proc/self/mountinfo"), [] { return std::chrono::steady_clock::now(); }) {}

MountTable::MountTable(Source source, Clock clock) : source_(std::move(source)), clock_(std::move(clock)) {}

MountTable::Source MountTable::file_source(std::filesystem::path mountinfo) {
  return [mountinfo = std::move(mountinfo)] { return velun_platform::mounts::read_mountinfo(mountinfo); };
}

std::vector<Volume> MountTable::mounts() { return *snapshot(); }

std::shared_ptr<const std::vector<Volume>> MountTable::snapshot() {
  {
    auto cache = cache_.lock();
    if (cache && (*cache)->volumes && clock_() - (*cache)->taken < std::chrono::seconds(1)) return (*cache)->volumes;
  }
  // The system is read without the lock; two callers may both read, and the
  // later store wins. A poisoned cache is bypassed.
  const auto text = source_();
  auto volumes = std::make_shared<const std::vector<Volume>>(text ? parse(*text) : std::vector<Volume>{});
  if (auto cache = cache_.lock()) {
    (*cache)->volumes = volumes;
    (*cache)->taken = clock_();
  }
  return volumes;
}

MountTable& MountTable::shared() {
  static MountTable table;
  return table;
}

std::vector<Volume> parse(const std::string& mountinfo) { return parse(mountinfo, system_id); }

std::vector<Volume> parse(const std::string& mountinfo, const IdLookup& lookup) {
  std::vector<Volume> volumes;
  for (const auto& mount : velun_platform::mounts::parse_mountinfo(mountinfo))
    volumes.push_back(volume_of_mount(mount, lookup));
  return volumes;
}

std::vector<Volume> mounts() { return MountTable::shared().mounts(); }

std::shared_ptr<const std::vector<Volume>> mount_snapshot() { return MountTable::shared().snapshot(); }

bool within(std::string_view inner, std::string_view outer) {
  // Component by component, without building lists: this runs for every
  // mount on every confined path.
  if (inner.starts_with('/') != outer.starts_with('/')) return false;
  std::size_t i = 0, o = 0;
  const auto next = [](std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == '/') ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != '/') ++at;
    return text.substr(start, at - start);
  };
  for (;;) {
    const std::string_view want = next(outer, o);
    if (want.empty()) return true;
    if (next(inner, i) != want) return false;
  }
}

const Volume* containing(const std::filesystem::path& path, std::span<const Volume> volumes) {
  return deepest(path, volumes, [](const Volume&) { return true; });
}

bool local_path(const std::filesystem::path& path) {
  const auto volumes = mount_snapshot();
  return local_path(path, *volumes);
}

bool local_path(const std::filesystem::path& path, std::span<const Volume> volumes) {
  const Volume* found = containing(path, volumes);
  return found && found->local;
}

namespace {

// Whether a mount point lies strictly below one of the volume parents.
bool volume_mount_point(std::string_view mount_point) {
  return std::any_of(kVolumeParents.begin(), kVolumeParents.end(), [&](std::string_view parent) {
    return within(mount_point, parent) && depth(mount_point) > depth(parent);
  });
}

}  // namespace

bool volume_path(const std::filesystem::path& path) { return volume_path(path, *mount_snapshot()); }

bool volume_path(const std::filesystem::path& path, std::span<const Volume> volumes) {
  return std::any_of(volumes.begin(), volumes.end(), [&](const Volume& volume) {
    return volume_mount_point(volume.path) && within(std::string_view(path.native()), volume.path);
  });
}

const Volume* volume_of(const std::filesystem::path& path, std::span<const Volume> volumes) {
  return deepest(path, volumes, [](const Volume& volume) { return volume_mount_point(volume.path); });
}

}  // namespace velun_lib::assistant::volumes
