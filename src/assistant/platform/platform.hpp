#pragma once
// The assistant's file primitives: every object is reached by descriptors,
// one path component at a time, never through a symbolic link on the way or
// at the end.
//
// What callers may rely on:
// - Paths are split at "/"; empty and "." parts are dropped; a ".." part is
//   refused before anything is opened.
// - `directory` fails with the system's error number (EACCES for a path
//   that is not absolute or holds "..", EINVAL for a NUL byte, ELOOP for a
//   link on the way, ENOTDIR for a non-folder).
// - `open_file_with_parent` and `read_directory` fail with
//   "assistant_path_denied" (no parent or name, a folder on the way that
//   cannot be walked, not a regular file) or "file_io"; a named pipe never
//   holds the open.
// - These primitives decide nothing about permission: confinement to the
//   granted roots comes first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velun_platform/files.hpp"

namespace velun_lib::assistant::platform {

using velun_platform::files::Fd;
using velun_platform::files::Status;
// A system error: the error number in `code`.
using SystemError = velun_platform::files::Error;

std::expected<Fd, SystemError> directory(const std::filesystem::path& path);

struct FileWithParent {
  Fd file;
  Fd parent;
};
std::expected<FileWithParent, std::string> open_file_with_parent(const std::filesystem::path& path);
// The file alone; the parent's descriptor is closed at once.
std::expected<Fd, std::string> open_file(const std::filesystem::path& path);

// One entry of a listing; it keeps the listed folder open.
class DirectoryEntry {
 public:
  DirectoryEntry(std::string name, std::shared_ptr<const Fd> folder)
      : name_(std::move(name)), folder_(std::move(folder)) {}
  std::string file_name() const { return name_; }
  // The entry's status without following a link: a link fails (ELOOP).
  std::expected<Status, SystemError> metadata() const;

 private:
  std::string name_;
  std::shared_ptr<const Fd> folder_;
};

// The entries of one folder in the file system's order, without "." and
// "..", read as they are asked for: stopping early reads no more of the
// folder. A read that fails part way is one failed entry, and the end.
class DirectoryEntries {
 public:
  DirectoryEntries(std::shared_ptr<const Fd> folder, velun_platform::files::FolderStream stream)
      : folder_(std::move(folder)), stream_(std::move(stream)) {}
  // The next entry, or nothing at the end.
  std::optional<std::expected<DirectoryEntry, SystemError>> next();

 private:
  std::shared_ptr<const Fd> folder_;
  velun_platform::files::FolderStream stream_;
};
std::expected<DirectoryEntries, std::string> read_directory(const std::filesystem::path& path);

// An entry held by its parent folder, opened (no link on the way) and kept
// open, and its last name: later steps act relative to that folder, so a
// folder swapped in on the way after this point is never reached.
struct HeldEntry {
  Fd parent;
  std::string name;
};
std::expected<HeldEntry, SystemError> hold_entry(const std::filesystem::path& path);

// A new, empty folder (0755) in an existing one; EEXIST when the name is
// taken, EINVAL for a path without a parent or a last name.
std::expected<void, SystemError> create_directory(const std::filesystem::path& path);
// Moves the item itself (file or folder, never a link's target) to target
// only while target is free: EEXIST when it is taken. A volume that cannot
// rename exclusively fails the move (EINVAL); it is never replaced by a
// plain rename.
std::expected<void, SystemError> move_exclusive(const std::filesystem::path& source,
                                                const std::filesystem::path& target);

// The comparison key of a name: precomposed, then case-folded; never fails.
std::string path_key(std::string_view name);

// The resource values of a path that the assistant asks for.
enum class Resource {
  volume_is_local,  // the path's volume is a local one
  is_package,       // the system confirms the path as a package: never here
};
// "assistant_path_denied" for a path that is not valid UTF-8, "file_io" when
// the path cannot be read.
std::expected<bool, std::string> resource_bool(const std::filesystem::path& path, Resource key);
// Whether the system confirms path as a package: no, for every readable
// path (nothing here marks packages); every failure is
// "assistant_package_unknown".
std::expected<bool, std::string> is_package(const std::filesystem::path& path);
// Whether the path's extension (lower-cased) marks a package.
bool has_package_extension(const std::filesystem::path& path);
// Whether the item (links followed) lies on the device of "/" or of the home
// folder; "file_io" when it cannot be read.
std::expected<bool, std::string> is_boot_volume(const std::filesystem::path& path);

}  // namespace velun_lib::assistant::platform
