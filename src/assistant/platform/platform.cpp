/*
 * Reaches files and folders by splitting a path into names and walking them from "/" by
 * descriptor, so the last step acts on a name inside a parent that is already open. names_of does
 * the splitting, walk refuses bad names and opens the folders, and parent_and_name sets the last
 * name aside for callers that create, move or hold an item. A listing shares its folder's
 * descriptor with its entries, so an entry can still be queried after the listing is gone. The
 * volume and package questions work differently: they hand over the whole path and look it up with
 * links followed.
 */
#include "assistant/platform/platform.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>

#include "assistant/volumes/volumes.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::platform {
namespace {

namespace files = velun_platform::files;

// Folder-like items that the assistant treats as one whole document or
// application.
constexpr std::array<std::string_view, 17> kPackageExtensions = {
    "app",     "pkg",          "key",          "band",         "rtfd",          "pages",
    "bundle",  "logicx",       "numbers",      "framework",    "fcpbundle",     "xcodeproj",
    "xcworkspace", "musiclibrary", "sparsebundle", "photoslibrary", "imovielibrary",
};

// Builds a failure that no system call reported. The kind stays `other` whatever the number, so a
// caller telling refusals apart has to look at the code.
SystemError refusal(int code, std::string_view path) {
  return SystemError{SystemError::Kind::other, code, std::string("open folder ") + std::string(path)};
}

std::string denied() { return "assistant_path_denied"; }
std::string io() { return "file_io"; }

// The names of a path: empty and "." parts dropped.
std::vector<std::string> names_of(std::string_view path) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < path.size()) {
    // For the last name find gives npos, which is cut to the path's size, so the next `at` lies
    // past the end and the loop stops. "/a//./b" yields "a" and "b"; a ".." is kept, for the
    // callers to refuse.
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") names.emplace_back(part);
    at = end + 1;
  }
  return names;
}

// Checks the whole list before opening the root, so a bad name late in the path costs no
// descriptor. `shown` serves only the error text. For an item directly under "/" the list is
// empty.
std::expected<Fd, SystemError> walk(std::span<const std::string> names, std::string_view shown) {
  for (const auto& name : names) {
    if (name == "..") return std::unexpected(refusal(EACCES, shown));
    // System calls end a name at its first NUL, so such a name would otherwise reach a different,
    // shorter-named item.
    if (name.find('\0') != std::string::npos) return std::unexpected(refusal(EINVAL, shown));
  }
  auto root = files::open_folder(std::filesystem::path("/"));
  if (!root) return std::unexpected(root.error());
  return files::open_folder_chain(*root, names);
}

// A path's parent folder, opened, and its last name.
struct ParentAndName {
  Fd parent;
  std::string name;
};
// "/srv/a/b.txt" gives an open descriptor for /srv/a and the name "b.txt". The last name is not
// looked up, so this also serves targets that do not exist yet; "/" has no last name and is
// refused.
std::expected<ParentAndName, SystemError> parent_and_name(const std::filesystem::path& path) {
  const std::string& shown = path.native();
  if (!path.is_absolute()) return std::unexpected(refusal(EACCES, shown));
  auto names = names_of(shown);
  if (names.empty()) return std::unexpected(refusal(EINVAL, shown));
  std::string name = std::move(names.back());
  names.pop_back();
  // The last name never passes through walk, so the same two checks are made here.
  if (name == "..") return std::unexpected(refusal(EACCES, shown));
  if (name.find('\0') != std::string::npos) return std::unexpected(refusal(EINVAL, shown));
  auto parent = walk(names, shown);
  if (!parent) return std::unexpected(std::move(parent.error()));
  return ParentAndName{std::move(*parent), std::move(name)};
}

}  // namespace

std::expected<Fd, SystemError> directory(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(refusal(EACCES, path.native()));
  return walk(names_of(path.native()), path.native());
}

std::expected<FileWithParent, std::string> open_file_with_parent(const std::filesystem::path& path) {
  auto names = names_of(path.native());
  if (!path.is_absolute() || names.empty()) return std::unexpected(denied());
  const std::string name = std::move(names.back());
  names.pop_back();
  if (name == ".." || name.find('\0') != std::string::npos) return std::unexpected(denied());
  auto parent = walk(names, path.native());
  // Whatever stopped the walk, a missing folder included, is reported as denied; once the parent
  // is open, failing to open the file itself is "file_io".
  if (!parent) return std::unexpected(denied());
  files::Open how;
  how.source = true;  // not blocking on a named pipe
  auto file = files::open_file(files::Place::in(*parent, name), how);
  if (!file) return std::unexpected(io());
  // The kind is read from the open descriptor, not from the path, so it describes the object that
  // will be read even if the name is replaced meanwhile.
  const auto found = files::status(*file);
  if (!found) return std::unexpected(io());
  if (found->kind != files::Kind::regular) return std::unexpected(denied());
  return FileWithParent{std::move(*file), std::move(*parent)};
}

std::expected<Fd, std::string> open_file(const std::filesystem::path& path) {
  auto opened = open_file_with_parent(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->file);
}

std::expected<Status, SystemError> DirectoryEntry::metadata() const {
  // The constructor accepts any string, so the name is checked here before it is used in a lookup.
  if (name_.find('\0') != std::string::npos) return std::unexpected(refusal(EINVAL, name_));
  // Looked up afresh at each call, relative to the held folder: an entry removed since it was
  // listed fails here.
  auto found = files::status(files::Place::in(*folder_, name_));
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->kind == files::Kind::link) return std::unexpected(SystemError{SystemError::Kind::link, ELOOP, name_});
  return found;
}

// Two layers to test: an empty optional is the end of the listing, while an error inside it is a
// read that failed.
std::optional<std::expected<DirectoryEntry, SystemError>> DirectoryEntries::next() {
  auto entry = stream_.next();
  if (!entry) return std::nullopt;
  if (!*entry) return std::unexpected(std::move(entry->error()));
  return DirectoryEntry(std::move((*entry)->name), folder_);
}

std::expected<DirectoryEntries, std::string> read_directory(const std::filesystem::path& path) {
  auto folder = directory(path);
  if (!folder) return std::unexpected(denied());
  // The stream has to be opened before the descriptor moves into the shared pointer below, which
  // leaves `folder` without it.
  auto stream = files::FolderStream::open(*folder);
  if (!stream) return std::unexpected(io());
  return DirectoryEntries(std::make_shared<const Fd>(std::move(*folder)), std::move(*stream));
}

// Success says only that the parent could be opened; the entry itself may be missing.
std::expected<HeldEntry, SystemError> hold_entry(const std::filesystem::path& path) {
  auto at = parent_and_name(path);
  if (!at) return std::unexpected(std::move(at.error()));
  return HeldEntry{std::move(at->parent), std::move(at->name)};
}

std::expected<void, SystemError> create_directory(const std::filesystem::path& path) {
  // Only the last name is created: a missing folder further up fails here.
  auto at = parent_and_name(path);
  if (!at) return std::unexpected(std::move(at.error()));
  return files::make_folder(files::Place::in(at->parent, at->name), 0755);
}

std::expected<void, SystemError> move_exclusive(const std::filesystem::path& source,
                                                const std::filesystem::path& target) {
  // Both parents are opened before the rename, so a failure on either side leaves the source where
  // it was. A missing source shows only at the rename itself.
  auto from = parent_and_name(source);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = parent_and_name(target);
  if (!to) return std::unexpected(std::move(to.error()));
  return files::rename_exclusive(files::Place::in(from->parent, from->name), files::Place::in(to->parent, to->name));
}

std::string path_key(std::string_view name) { return velun_platform::text::fold_key(name); }

// Works on the text alone and reads nothing from disk. "/x/Notes.PAGES/" loses its trailing slash,
// then its folders, and the folded "pages" is found in the list.
bool has_package_extension(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string_view name = text;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot alone marks a hidden name, not an extension: ".app" is no package.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!velun_platform::text::valid_utf8(extension)) return false;
  // Only the name's side is folded, so entries of kPackageExtensions must be written in lower case
  // to match.
  const std::string key = path_key(extension);
  return std::find(kPackageExtensions.begin(), kPackageExtensions.end(), key) != kPackageExtensions.end();
}

std::expected<bool, std::string> resource_bool(const std::filesystem::path& path, Resource key) {
  if (!velun_platform::text::valid_utf8(path.native())) return std::unexpected(denied());
  // Made for both keys before the switch, so even the constant package answer requires a path that
  // can be read.
  if (!files::status_following(path)) return std::unexpected(io());
  switch (key) {
    case Resource::volume_is_local:
      return volumes::local_path(path);
    case Resource::is_package:
      // Nothing on this system marks a folder as one whole document: no
      // folder is a confirmed package, whatever its name. A folder named
      // like one is treated as opaque by name alone, and is never trashed
      // or moved as a package.
      return false;
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return std::unexpected(io());
}

std::expected<bool, std::string> is_package(const std::filesystem::path& path) {
  auto found = resource_bool(path, Resource::is_package);
  if (!found) return std::unexpected(std::string("assistant_package_unknown"));
  return *found;
}

std::expected<bool, std::string> is_boot_volume(const std::filesystem::path& path) {
  const auto item = files::status_following(path);
  const auto root = files::status_following(std::filesystem::path("/"));
  if (!item || !root) return std::unexpected(io());
  if (item->identity.device == root->identity.device) return true;
  // The home folder's volume counts as the system's own, also when it is a
  // separate mount (/home).
  const char* home = std::getenv("HOME");
  // Without a home folder to compare, only the device of "/" counts.
  if (home == nullptr || *home == '\0') return false;
  const auto home_status = files::status_following(std::filesystem::path(home));
  if (!home_status) {
    // A home folder that does not exist adds no second volume, so the answer is a plain no. Any
    // other failure leaves the question open and is reported rather than taken as no.
    if (home_status.error().kind == files::Error::Kind::not_found) return false;
    return std::unexpected(io());
  }
  return item->identity.device == home_status->identity.device;
}

}  // namespace velun_lib::assistant::platform
