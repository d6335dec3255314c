#include "velun_platform/trash.hpp"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "files/system.hpp"
#include "velun_platform/mounts.hpp"

namespace velun_platform::trash {
namespace {

files::Error none(std::string_view what) { return files::system::error(ENOENT, "trash for", what); }

// A folder of the Trash, made when missing; never a link.
files::Result<files::Fd> folder_in(const files::Fd& parent, const std::string& name) {
  const auto made = files::make_folder(files::Place::in(parent, name), 0700);
  if (!made && made.error().kind != files::Error::Kind::exists) return std::unexpected(made.error());
  return files::open_folder(files::Place::in(parent, name));
}

// A folder of a volume's Trash counts only while it is the user's own and
// closed to everyone else: on a shared or removable disk another user may
// have prepared it.
files::Result<void> private_to(const files::Fd& folder, std::optional<unsigned> owner, std::string_view name) {
  if (!owner) return {};
  const auto found = files::status(folder);
  if (!found) return std::unexpected(found.error());
  if (found->owner != *owner || (found->permissions & 077) != 0) return std::unexpected(none(name));
  return {};
}

// The Trash folder name in parent with its "files" and "info"; owner, when
// given, must own each of them.
files::Result<Bin> bin_in(const files::Fd& parent, const std::string& name, std::string top, std::uint64_t device,
                          std::optional<unsigned> owner) {
  auto root = folder_in(parent, name);
  if (!root) return std::unexpected(root.error());
  const auto found = files::status(*root);
  if (!found) return std::unexpected(found.error());
  if (found->identity.device != device) return std::unexpected(none(name));
  if (auto checked = private_to(*root, owner, name); !checked) return std::unexpected(checked.error());
  auto kept = folder_in(*root, "files");
  if (!kept) return std::unexpected(kept.error());
  if (auto checked = private_to(*kept, owner, "files"); !checked) return std::unexpected(checked.error());
  auto info = folder_in(*root, "info");
  if (!info) return std::unexpected(info.error());
  if (auto checked = private_to(*info, owner, "info"); !checked) return std::unexpected(checked.error());
  return Bin{std::move(*kept), std::move(*info), std::move(top)};
}

bool inside(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The deepest mount point of device that holds path.
std::optional<std::string> mount_top(const std::string& path, std::uint64_t device, const Where& where) {
  const auto text = mounts::read_mountinfo(where.mountinfo);
  if (!text) return std::nullopt;
  std::optional<std::string> top;
  for (const auto& mount : mounts::parse_mountinfo(*text)) {
    if (makedev(mount.major, mount.minor) != device || !inside(path, mount.mount_point)) continue;
    if (!top || mount.mount_point.size() > top->size()) top = mount.mount_point;
  }
  return top;
}

files::Result<Bin> volume_bin(const std::string& item_path, std::uint64_t device, const Where& where) {
  const auto top = mount_top(item_path, device, where);
  if (!top) return std::unexpected(none(item_path));
  auto top_folder = files::open_folder_following(*top);
  if (!top_folder) return std::unexpected(top_folder.error());
  const std::string uid = std::to_string(where.uid);
  // A shared ".Trash" counts only when sticky, so users cannot remove each
  // other's folders; a link there is never followed.
  const auto shared = files::status(files::Place::in(*top_folder, ".Trash"));
  if (shared && shared->kind == files::Kind::folder && (shared->permissions & 01000) != 0) {
    if (auto folder = files::open_folder(files::Place::in(*top_folder, ".Trash"))) {
      if (auto bin = bin_in(*folder, uid, *top, device, where.uid)) return bin;
    }
  }
  return bin_in(*top_folder, ".Trash-" + uid, *top, device, where.uid);
}

// Percent-encoding of everything but the unreserved characters and "/".
std::string escaped(std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       std::string_view("-_.!~*'()/").find(c) != std::string_view::npos;
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace

Where Where::system() {
  Where where;
  where.uid = ::getuid();
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data != nullptr && data[0] == '/') {
    where.data_home = data;
  } else if (home != nullptr && home[0] == '/') {
    where.data_home = std::filesystem::path(home) / ".local/share";
  }
  return where;
}

files::Result<Bin> open_bin(const std::string& item_path, std::uint64_t device, const Where& where) {
  if (where.data_home.is_absolute()) {
    // The data folder itself may be reached through links (a home folder
    // elsewhere); the Trash inside it is not.
    std::error_code ignored;
    std::filesystem::create_directories(where.data_home, ignored);
    if (auto data = files::open_folder_following(where.data_home)) {
      const auto found = files::status(*data);
      if (found && found->identity.device == device) return bin_in(*data, "Trash", "", device, std::nullopt);
    }
  }
  return volume_bin(item_path, device, where);
}

std::string info_text(const Bin& bin, const std::string& item_path, std::chrono::system_clock::time_point when) {
  std::string_view shown = item_path;
  if (!bin.top.empty() && inside(shown, bin.top)) {
    shown.remove_prefix(bin.top == "/" ? 1 : bin.top.size() + 1);
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char date[32] = {};
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + escaped(shown) + "\nDeletionDate=" + date + "\n";
}

}  // namespace velun_platform::trash
