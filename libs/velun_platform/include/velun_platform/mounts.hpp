#pragma once
// The kernel's list of mounted file systems.
//
// What callers may rely on:
// - `parse_mountinfo` reads the mountinfo form line by line, in its order;
//   the octal escapes of names (\040 for a space, \011, \012, \134) are
//   undone; a line that does not have the form is passed over. Fields are
//   separated by single spaces: an empty one (a mount source of "") is read
//   as empty and moves nothing after it.
// - `filesystem_id` asks the file system at a mount point for its id only
//   while that mount point still shows the mount's own device; it may block
//   on that file system, so never ask it of a network or pseudo mount.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velun_platform::mounts {

struct Mount {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;    // unescaped bytes
  std::string mount_options;  // per-mount options ("rw,nosuid,relatime")
  std::string filesystem;     // type, with its subtype ("fuse.sshfs")
  std::string source;         // mounted from, unescaped bytes
  std::string super_options;  // the file system's own options ("ro,errors=...")
};

std::vector<Mount> parse_mountinfo(std::string_view text);

// The text of the running process's mountinfo file, or of another (tests).
std::optional<std::string> read_mountinfo(const std::filesystem::path& file = "/proc/self/mountinfo");

// The file system's id as statfs reports it (two signed 32-bit words), when
// mount_point is a folder on the device major:minor; nothing otherwise.
struct FilesystemId {
  std::int32_t first = 0;
  std::int32_t second = 0;
};
std::optional<FilesystemId> filesystem_id(const std::string& mount_point, unsigned major, unsigned minor);

}  // namespace velun_platform::mounts
