#include "assistant/volumes/volumes.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "velun_platform/mounts.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::volumes {
namespace {

// File systems whose data lives on another machine.
constexpr std::array<std::string_view, 24> kNetwork = {
    "nfs",       "nfs4",         "cifs",          "smb3",          "smbfs",         "ncpfs",
    "9p",        "afs",          "ceph",          "glusterfs",     "lustre",        "gpfs",
    "coda",      "davfs",        "sshfs",         "fuse.sshfs",    "fuse.glusterfs", "fuse.ceph-fuse",
    "fuse.s3fs", "fuse.gcsfuse", "fuse.rclone",   "fuse.curlftpfs", "fuse.gvfsd-fuse", "fuse.davfs2",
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

Volume volume_of_mount(const velun_platform::mounts::Mount& mount) {
  Volume volume;
  volume.path = velun_platform::text::lossy_utf8(mount.mount_point);
  volume.device = velun_platform::text::lossy_utf8(mount.source);
  volume.filesystem = velun_platform::text::lossy_utf8(mount.filesystem);
  volume.local = !listed(kNetwork, mount.filesystem);
  volume.browsable = !listed(kPseudo, mount.filesystem);
  volume.writable = !has_option(mount.mount_options, "ro") && !has_option(mount.super_options, "ro");
  // A local disk's own id survives remounting (ext4 and btrfs derive it
  // from the file system's UUID); anonymous devices (major 0: tmpfs,
  // network and pseudo file systems) are told apart by their device
  // numbers, and are never asked (a network mount can hang).
  std::optional<velun_platform::mounts::FilesystemId> id;
  if (volume.local && volume.browsable && mount.major != 0)
    id = velun_platform::mounts::filesystem_id(mount.mount_point, mount.major, mount.minor);
  volume.mount_id = id ? id_text(id->first, id->second)
                       : id_text(static_cast<std::int32_t>(mount.major), static_cast<std::int32_t>(mount.minor));
  return volume;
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

std::vector<Volume> parse(const std::string& mountinfo) {
  std::vector<Volume> volumes;
  for (const auto& mount : velun_platform::mounts::parse_mountinfo(mountinfo)) volumes.push_back(volume_of_mount(mount));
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

bool volume_path(const std::filesystem::path& path) {
  return std::any_of(kVolumeParents.begin(), kVolumeParents.end(), [&](std::string_view parent) {
    return within(std::string_view(path.native()), parent) && depth(path.native()) > depth(parent);
  });
}

const Volume* volume_of(const std::filesystem::path& path, std::span<const Volume> volumes) {
  return deepest(path, volumes, [](const Volume& volume) { return volume_path(volume.path); });
}

}  // namespace velun_lib::assistant::volumes
