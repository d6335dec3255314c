#pragma once
// The volume that holds a file, as content sources record it: the volume's
// UUID and whether its file system keeps inode numbers across mounts.
//
// What callers may rely on:
// - A path (links followed) and an open descriptor of the same file give
//   the same answer, so an identity recorded from one is found from the
//   other.
// - An unknown volume has no UUID and is never persistent; nothing here
//   fails.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "velun_platform/files.hpp"

namespace velun_lib::assistant::content::volume_identity {

struct Volume {
  std::optional<std::array<std::uint8_t, 16>> uuid;
  bool persistent = false;
  friend bool operator==(const Volume&, const Volume&) = default;
};

Volume volume(const std::filesystem::path& path);
Volume volume(const velun_platform::files::Fd& file);

}  // namespace velun_lib::assistant::content::volume_identity
