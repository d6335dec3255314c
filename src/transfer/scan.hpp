#pragma once
// What the page learns of chosen paths before uploading them: the kind and
// size of each path, and the regular files, folders and refused entries
// below a chosen folder. Only status and folder listings are read; no link
// is followed and no package folder is entered.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velun_lib::transfer {

struct PathInfo {
  std::string path;  // as given
  std::string name;  // last component, or the whole path when it has none
  std::uint64_t size = 0;
  bool is_dir = false;
  std::optional<std::string> error;  // why the path cannot be uploaded
};

struct RelativeFile {
  std::string path;
  std::vector<std::string> segments;  // folders below the scanned one, then the file's name
  std::uint64_t size = 0;
};

struct ScanIssue {
  std::string path;  // invalid UTF-8 replaced by U+FFFD
  std::string error;
};

struct DirectoryScan {
  std::vector<RelativeFile> files;
  std::vector<std::vector<std::string>> folders;
  std::vector<ScanIssue> issues;
};

struct InspectedPath {
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
};

// The classification both commands share, without following a link in the
// last component (trailing separators dropped first): "file_io", "symlink_upload", "macos_package",
// "unsupported_file_type", or a folder (not a package) or a regular file.
std::expected<InspectedPath, std::string> inspect_path(const std::filesystem::path& path);

// The last component of path, or none for an empty path, the root or a path
// ending in "..".
std::optional<std::string> path_name(const std::string& path);

// One entry per path in order; paths named ".DS_Store" give none.
std::vector<PathInfo> stat_paths(const std::vector<std::string>& paths);

// Walks the folder depth-first; files and folders sorted by their segments
// (bytewise), issues in the order found. Never fails: every problem is an issue.
// The walk stays on the device of the folder it starts in: a folder on
// another one (a mount point) is not entered and is an issue
// "unsupported_file_type".
DirectoryScan scan_directory(const std::filesystem::path& path);

std::string to_json(const std::vector<PathInfo>& infos);
std::string to_json(const DirectoryScan& scan);

// Text of bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace velun_lib::transfer
