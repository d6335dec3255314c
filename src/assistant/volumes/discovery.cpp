// Which mounted volumes may become roots of the whole-computer mode, told
// from the mount table and the kernel's block-device tree alone: no program
// is run, so nothing can hang on a tool.
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "assistant/volumes/volumes.hpp"

namespace velun_lib::assistant::volumes {
namespace fs = std::filesystem;
namespace {

// Block devices that are no disk of their own: disk images, memory, and
// disks reached over the network.
constexpr std::array<std::string_view, 4> kNotDisks = {"loop", "ram", "zram", "nbd"};
// File systems the assistant does not take a whole volume of.
constexpr std::array<std::string_view, 4> kRefusedFilesystems = {"vfat", "msdos", "fat", "fuseblk"};
// Files that mark another installation of an operating system.
constexpr std::array<std::string_view, 2> kSystemMarks = {"etc/os-release", "usr/lib/os-release"};
// An old-style backup destination's folder.
constexpr std::string_view kBackupFolder = "Backups.backupdb";

constexpr std::chrono::seconds kDeadline{2};
constexpr std::chrono::seconds kCacheAge{3};
// How deep stacked devices are followed.
constexpr int kMaxLevel = 3;

bool not_a_disk(std::string_view name) {
  return std::any_of(kNotDisks.begin(), kNotDisks.end(), [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// The first FAT file systems count as "msdos"; the FUSE block file systems
// (exFAT, NTFS through FUSE) are refused as well.
bool refused_filesystem(std::string_view filesystem) {
  return std::find(kRefusedFilesystems.begin(), kRefusedFilesystems.end(), filesystem) != kRefusedFilesystems.end();
}

// Whether path names something, links followed; a failure to look is no.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::optional<std::string> first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

DiscoverySources::Clock clock_of(const DiscoverySources& sources) {
  if (sources.clock) return sources.clock;
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace

Discovery::Discovery(const DiscoverySources& sources, Instant deadline)
    : block_root_(sources.sysfs / "class" / "block"), clock_(clock_of(sources)), deadline_(deadline) {}

fs::path Discovery::node(const std::string& name) const { return block_root_ / name; }

std::optional<std::string> Discovery::mapper_name(std::string_view name) const {
  std::error_code error;
  for (fs::directory_iterator it(block_root_, error), end; !error && it != end; it.increment(error)) {
    const auto entry = it->path().filename().string();
    if (!entry.starts_with("dm-")) continue;
    if (first_line(it->path() / "dm" / "name") == name) return entry;
  }
  return std::nullopt;
}

std::optional<std::string> Discovery::block(std::string_view device) const {
  if (!device.starts_with("/dev/")) return std::nullopt;
  fs::path path{std::string(device)};
  // Links in /dev (by-uuid, by-label, /dev/vg/lv) lead to the kernel's node.
  std::error_code error;
  if (auto real = fs::canonical(path, error); !error && real.parent_path() == "/dev") path = real;
  std::optional<std::string> name;
  if (path.parent_path() == "/dev/mapper") {
    name = mapper_name(path.filename().string());
  } else if (path.parent_path() == "/dev") {
    name = path.filename().string();
  }
  if (!name || name->empty() || not_a_disk(*name) || !present(node(*name))) return std::nullopt;
  return name;
}

std::optional<std::string> Discovery::info(std::string_view device) const {
  if (clock_() >= deadline_) return std::nullopt;
  return block(device);
}

std::vector<std::string> Discovery::slaves(const std::string& name) const {
  std::vector<std::string> out;
  std::error_code error;
  for (fs::directory_iterator it(node(name) / "slaves", error), end; !error && it != end; it.increment(error))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> Discovery::partition_parent(const std::string& name) const {
  if (!present(node(name) / "partition")) return std::nullopt;
  // A partition's node sits inside its disk's node.
  std::error_code error;
  const auto real = fs::canonical(node(name), error);
  if (error) return std::nullopt;
  return real.parent_path().filename().string();
}

bool Discovery::physical(const std::string& name, int level) const {
  if (level >= kMaxLevel || not_a_disk(name) || clock_() >= deadline_ || !present(node(name))) return false;
  if (auto disk = partition_parent(name)) return *disk != name && physical(*disk, level);
  const auto stacked = slaves(name);
  if (!stacked.empty()) {
    return std::all_of(stacked.begin(), stacked.end(),
                       [&](const std::string& below) { return physical(below, level + 1); });
  }
  // A leaf: a real disk has a device on some bus; virtual ones have none.
  return present(node(name) / "device");
}

std::vector<std::string> Discovery::chain(const std::string& name) const {
  std::vector<std::string> out{name};
  std::vector<std::string> pending = slaves(name);
  // Another partition of the same disk is a volume of its own; stacked
  // devices under that disk (md, device-mapper) are shared.
  if (auto disk = partition_parent(name)) {
    const auto below = slaves(*disk);
    if (!below.empty()) out.push_back(*disk);
    pending.insert(pending.end(), below.begin(), below.end());
  }
  for (int level = 0; level < kMaxLevel && !pending.empty(); ++level) {
    std::vector<std::string> next;
    for (const auto& item : pending) {
      if (std::find(out.begin(), out.end(), item) != out.end()) continue;
      out.push_back(item);
      const auto below = slaves(item);
      next.insert(next.end(), below.begin(), below.end());
    }
    pending = std::move(next);
  }
  return out;
}

bool disk_device(std::string_view device, const fs::path& sysfs) {
  DiscoverySources sources;
  sources.sysfs = sysfs;
  return Discovery(sources, Discovery::Instant::max()).block(device).has_value();
}

bool disk_device(std::string_view device) { return disk_device(device, "/sys"); }

namespace {

// The mounts worth asking about: disks mounted local, visible and writable
// strictly below a volume parent, not FAT.
bool first_filter(const Volume& volume, const Discovery& discovery) {
  return volume.local && volume.browsable && volume.writable && volume_path(volume.path, std::span(&volume, 1)) &&
         !refused_filesystem(volume.filesystem) && discovery.block(volume.device).has_value();
}

bool shares_device(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& item) {
    return std::find(b.begin(), b.end(), item) != b.end();
  });
}

bool system_volume(const Volume& volume) {
  return std::any_of(kSystemMarks.begin(), kSystemMarks.end(),
                     [&](std::string_view mark) { return present(fs::path(volume.path) / mark); });
}

// The devices under "/", or none when "/" is no disk (a container's root).
std::vector<std::string> root_chain(const std::vector<Volume>& mounts, const Discovery& discovery) {
  const auto root = std::find_if(mounts.begin(), mounts.end(), [](const Volume& v) { return v.path == "/"; });
  if (root == mounts.end()) return {};
  const auto name = discovery.info(root->device);
  if (!name) return {};
  return discovery.chain(*name);
}

bool accepted(const Volume& volume, const Discovery& discovery, const std::vector<std::string>& root) {
  const auto name = discovery.info(volume.device);
  if (!name) return false;
  // No backup destination is configured on this platform; an old-style
  // destination's folder still marks one.
  if (present(fs::path(volume.path) / kBackupFolder)) return false;
  if (!discovery.physical(*name, 0)) return false;
  if (system_volume(volume)) return false;
  // A volume that shares a device with "/" (a logical volume of its group,
  // the same encrypted or mirrored device, a subvolume of its btrfs) is
  // part of the startup disk.
  return volume.path != "/" && !shares_device(discovery.chain(*name), root);
}

}  // namespace

Candidates::Candidates(DiscoverySources sources) : sources_(std::move(sources)) {}

Candidates& Candidates::shared() {
  static Candidates cache;
  return cache;
}

std::chrono::steady_clock::time_point Candidates::now() const { return clock_of(sources_)(); }

std::vector<Volume> Candidates::list() {
  if (auto cache = cache_.lock()) {
    const auto& held = (*cache)->volumes;
    if (held && now() - (*cache)->taken < kCacheAge) return *held;
  }
  return compute();
}

std::vector<Volume> Candidates::compute() {
  const auto mounts = sources_.mounts ? sources_.mounts() : volumes::mounts();
  const Discovery unbounded(sources_, Discovery::Instant::max());
  std::vector<Volume> kept;
  std::copy_if(mounts.begin(), mounts.end(), std::back_inserter(kept),
               [&](const Volume& volume) { return first_filter(volume, unbounded); });
  if (kept.empty()) return {};
  const Discovery discovery(sources_, now() + kDeadline);
  const auto root = root_chain(mounts, discovery);
  std::vector<Volume> out;
  for (const auto& volume : kept) {
    if (accepted(volume, discovery, root)) out.push_back(volume);
  }
  if (auto cache = cache_.lock()) {
    (*cache)->volumes = out;
    (*cache)->taken = now();
  }
  return out;
}

std::vector<Volume> candidates() { return Candidates::shared().list(); }

}  // namespace velun_lib::assistant::volumes
