#pragma once
// Which volume holds a file, told apart across mounts by its UUID.
//
// What callers may rely on:
// - One probe order for a path and for an open file alike, so that an
//   identity recorded one way is found the other way: the file system's own
//   UUID asked of a descriptor (kernels that answer FS_IOC_GETFSUUID), else
//   the /dev/disk/by-uuid link whose device is the file's device, else the
//   block-device library's UUID of the mount's source device, else unknown.
//   An all-zero UUID counts as none.
// - "persistent" is true only for a known volume whose file system keeps
//   inode numbers across mounts (ext2/3/4, xfs, btrfs, f2fs); false for
//   vfat, exfat, fuse, tmpfs, overlay, network file systems and every
//   unknown volume.
// - Nothing here fails: a path with a NUL byte, a missing path or a probe
//   that cannot answer gives an unknown volume. A path's links are followed;
//   only regular files and folders are opened (never a pipe or a device).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "velun_platform/files.hpp"

namespace velun_platform::volume_identity {

using Uuid = std::array<std::uint8_t, 16>;

struct Volume {
  std::optional<Uuid> uuid;
  bool persistent = false;
  friend bool operator==(const Volume&, const Volume&) = default;
};

Volume of_path(const std::filesystem::path& path);
Volume of_descriptor(const files::Fd& file);

// The pieces of the probe order, for tests.
// A UUID written as 32 hexadecimal digits in 8-4-4-4-12 groups (either case).
std::optional<Uuid> parse_uuid(std::string_view text);
// The UUID named by the link in folder whose target is the block device
// `device` (the status device number of a file on it).
std::optional<Uuid> by_uuid_link(const std::filesystem::path& folder, std::uint64_t device);
// Whether a file system of this statfs type keeps inode numbers across mounts.
bool persistent_type(std::uint64_t magic);

}  // namespace velun_platform::volume_identity
