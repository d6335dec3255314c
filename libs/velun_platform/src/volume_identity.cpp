// The volume UUID of a file: the file system asked first, then the udev
// links, then the block-device library.
#include "velun_platform/volume_identity.hpp"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "velun_platform/mounts.hpp"

namespace velun_platform::volume_identity {
namespace fs = std::filesystem;
namespace {

// The generic UUID ioctl of Linux 6.5; older kernel headers lack it.
struct FsUuid2 {
  std::uint8_t len;
  std::uint8_t uuid[16];
};
#ifndef FS_IOC_GETFSUUID
// _IOR encodes the structure's size, 17 bytes here, into the request number, so a change to
// FsUuid2 would change the request itself.
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct FsUuid2)
#endif

constexpr std::uint64_t kXfsMagic = 0x58465342;
constexpr std::uint64_t kF2fsMagic = 0xF2F52010;

bool all_zero(const Uuid& uuid) {
  return std::all_of(uuid.begin(), uuid.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Treats an all-zero UUID as absent, so that the search moves on to its next source.
std::optional<Uuid> usable(std::optional<Uuid> uuid) {
  if (uuid && all_zero(*uuid)) return std::nullopt;
  return uuid;
}

std::optional<Uuid> from_file_system(int fd) {
  FsUuid2 answer{};
  // A file system without this request fails here, and an identifier of another length, such as 8
  // bytes, cannot fill a Uuid. Both count as no answer.
  if (::ioctl(fd, FS_IOC_GETFSUUID, &answer) != 0 || answer.len != 16) return std::nullopt;
  Uuid uuid{};
  std::copy(std::begin(answer.uuid), std::end(answer.uuid), uuid.begin());
  return usable(uuid);
}

// The block-device library returns a malloc'd string, which has to go back through free.
struct FreeText {
  void operator()(char* text) const { std::free(text); }
};

// Only mounts of a real block device (major number not 0) have a source the
// library can name; pseudo and network file systems are never probed.
std::optional<Uuid> from_block_library(std::uint64_t device) {
  const unsigned major_number = major(device);
  const unsigned minor_number = minor(device);
  if (major_number == 0) return std::nullopt;
  const auto text = mounts::read_mountinfo();
  if (!text) return std::nullopt;
  // One device can be listed under several mounts, so an entry that yields nothing only moves the
  // search to the next one.
  for (const auto& mount : mounts::parse_mountinfo(*text)) {
    if (mount.major != major_number || mount.minor != minor_number) continue;
    if (!mount.source.starts_with("/dev/")) continue;
    const std::unique_ptr<char, FreeText> value(blkid_get_tag_value(nullptr, "UUID", mount.source.c_str()));
    if (!value) continue;
    if (auto uuid = usable(parse_uuid(value.get()))) return uuid;
  }
  return std::nullopt;
}

// Each source is asked only when those before it gave nothing. A negative fd skips the file
// system's own answer and leaves the two lookups by device number. Without a UUID the result is an
// empty Volume, whatever the magic number says.
Volume probe(int fd, std::uint64_t device, std::uint64_t magic) {
  std::optional<Uuid> uuid;
  if (fd >= 0) uuid = from_file_system(fd);
  if (!uuid) uuid = usable(by_uuid_link("/dev/disk/by-uuid", device));
  if (!uuid) uuid = from_block_library(device);
  if (!uuid) return {};
  return {uuid, persistent_type(magic)};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Accepts only the 36-character form with hyphens, in either letter case. A short volume name such
// as "1A2B-3C4D" gives no value.
std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Every group has an even length, so a pair never straddles a hyphen and the last one sits at
    // 34 and 35, inside the text. "7f" becomes 7 * 16 + 15 = 127.
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid[at++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

std::optional<Uuid> by_uuid_link(const fs::path& folder, std::uint64_t device) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    struct stat target {};
    // stat follows the link to the device node. Its st_rdev is the number of the device itself,
    // which is what a file stored on that device reports as st_dev.
    if (::stat(entry.path().c_str(), &target) != 0 || !S_ISBLK(target.st_mode)) continue;
    if (static_cast<std::uint64_t>(target.st_rdev) != device) continue;
    // A link whose name is not a full UUID is passed over, and the search continues.
    if (auto uuid = parse_uuid(entry.path().filename().native())) return uuid;
  }
  return std::nullopt;
}

bool persistent_type(std::uint64_t magic) {
  // ext2, ext3 and ext4 share one magic number.
  return magic == EXT4_SUPER_MAGIC || magic == kXfsMagic || magic == BTRFS_SUPER_MAGIC || magic == kF2fsMagic;
}

Volume of_descriptor(const files::Fd& file) {
  struct stat status {};
  struct statfs system {};
  if (!file || ::fstat(file.get(), &status) != 0 || ::fstatfs(file.get(), &system) != 0) return {};
  // On other kinds of file, such as a device node, the ioctl would go to a driver instead of the
  // file system, so probe gets -1 for them.
  const bool openable = S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
  return probe(openable ? file.get() : -1, status.st_dev, static_cast<std::uint64_t>(system.f_type));
}

Volume of_path(const fs::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos) return {};
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  // The type is checked before opening because opening a FIFO or a device can block or have side
  // effects.
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
    // The path may name something else by now: O_NONBLOCK keeps a FIFO from stalling the open, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    files::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    // Asked of the descriptor only while it is still the file first looked at.
    if (file && ::fstat(file.get(), &opened) == 0 && opened.st_dev == status.st_dev &&
        opened.st_ino == status.st_ino)
      return of_descriptor(file);
  }
  // Reached for special files, for files that cannot be opened for reading, and when the path
  // changed between the two looks. The device number from the first stat is used.
  struct statfs system {};
  if (::statfs(path.c_str(), &system) != 0) return {};
  return probe(-1, status.st_dev, static_cast<std::uint64_t>(system.f_type));
}

}  // namespace velun_platform::volume_identity
