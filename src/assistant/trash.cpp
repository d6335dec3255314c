#include "assistant/trash.hpp"

#include <optional>

#include "assistant/confinement.hpp"
#include "assistant/platform/platform.hpp"
#include "velun_platform/file_path.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant {
namespace {

namespace files = velun_platform::files;
using Outcome = std::expected<void, std::string>;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// How many names "name", "name.2", ... are tried in the Trash.
constexpr int kTrashNames = 1000;

// The item held open: a folder by a walk, a file through its parent.
std::expected<files::Fd, std::string> pin(const std::filesystem::path& path) {
  const auto followed = files::status_following(path);
  if (followed && followed->kind == files::Kind::folder) {
    auto folder = platform::directory(path);
    if (!folder) return fail("assistant_path_denied");
    return std::move(*folder);
  }
  return platform::open_file(path);
}

Outcome same(const std::expected<Stamp, std::string>& found, const Stamp& expected) {
  if (!found) return std::unexpected(found.error());
  if (*found != expected) return fail("assistant_file_changed");
  return {};
}

// The item's folder, opened again from the kernel's current path, and the
// item's name there.
struct Located {
  std::string path;
  files::Fd parent;
  std::string name;
};
std::expected<Located, std::string> locate(const files::Fd& item) {
  auto current = files::current_path(item);
  if (!current) return fail(current.error().kind == files::Error::Kind::not_found ? "assistant_file_changed" : "file_io");
  if (!velun_platform::text::valid_utf8(*current)) return fail("assistant_path_denied");
  const std::filesystem::path path(*current);
  const std::string name = path.filename().native();
  if (name.empty() || !path.has_parent_path() || path == path.root_path()) return fail("assistant_trash_failed");
  auto parent = platform::directory(path.parent_path());
  if (!parent) return fail("assistant_trash_failed");
  return Located{*current, std::move(*parent), name};
}

// The longest name a folder entry may have, and what the information file
// adds to an item's name in the Trash.
constexpr std::size_t kNameBytes = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";

// The item's name in the Trash: its own, then numbered forms ("name.2"),
// its end cut (whole characters) where the information file's name would
// exceed the name limit. The information file names the original in full.
std::string trash_name(const std::string& name, int n) {
  const std::string number = n == 1 ? "" : "." + std::to_string(n);
  const std::size_t room = kNameBytes - kInfoSuffix.size() - number.size();
  std::string kept = name;
  if (kept.size() > room) {
    kept.resize(room);
    // Not a character cut in half.
    std::size_t end = kept.size();
    while (end > 0 && (static_cast<unsigned char>(kept[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && (static_cast<unsigned char>(kept[end - 1]) & 0x80) != 0) {
      const auto lead = static_cast<unsigned char>(kept[end - 1]);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (kept.size() - (end - 1) < length) kept.resize(end - 1);
    }
  }
  return kept + number;
}

enum class Reserved { name_taken, failed };

// Writes the information file under a free name; answers the name.
std::expected<std::string, Reserved> reserve(const velun_platform::trash::Bin& bin, const std::string& name, int n,
                                             const std::string& text) {
  const std::string info = trash_name(name, n) + std::string(kInfoSuffix);
  auto file = files::open_file(files::Place::in(bin.info, info),
                               {.access = files::Access::write, .create = files::Create::new_only});
  if (!file) {
    return std::unexpected(file.error().kind == files::Error::Kind::exists ? Reserved::name_taken : Reserved::failed);
  }
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!files::write_all(*file, bytes) || !files::sync(*file)) {
    (void)files::remove_file(files::Place::in(bin.info, info));
    return std::unexpected(Reserved::failed);
  }
  return info;
}

// Moves the entry into the Trash under the first free name.
Outcome move_into(const Located& item, const files::Status& pinned, const velun_platform::trash::Bin& bin,
                  const TrashOptions& options) {
  const std::string text = velun_platform::trash::info_text(bin, item.path, options.now());
  for (int n = 1; n <= kTrashNames; ++n) {
    auto info = reserve(bin, item.name, n, text);
    if (!info && info.error() == Reserved::name_taken) continue;
    if (!info) return fail("assistant_trash_failed");
    const auto forget = [&] { (void)files::remove_file(files::Place::in(bin.info, *info)); };
    if (options.before_move) options.before_move();
    const std::string target = trash_name(item.name, n);
    const auto moved =
        files::rename_exclusive(files::Place::in(item.parent, item.name), files::Place::in(bin.files, target));
    if (!moved) {
      forget();
      if (moved.error().kind == files::Error::Kind::exists) continue;
      return fail("assistant_trash_failed");
    }
    if (options.after_move) options.after_move();
    // Whatever took the item's name after the last check went instead, and
    // what cannot be told apart from it, goes back; an object that stays in
    // the Trash keeps its information file, so it can be restored.
    const auto landed = files::status(files::Place::in(bin.files, target));
    if (!landed || landed->identity != pinned.identity) {
      if (files::rename_exclusive(files::Place::in(bin.files, target), files::Place::in(item.parent, item.name)))
        forget();
      return fail(landed ? "assistant_file_changed" : "file_io");
    }
    // The item has moved whatever the flushes answer: they only make the
    // move last through a power loss.
    (void)files::sync(bin.files);
    (void)files::sync(bin.info);
    (void)files::sync(item.parent);
    return {};
  }
  return fail("assistant_trash_failed");
}

}  // namespace

Outcome trash(const std::filesystem::path& path, const Stamp& expected, const TrashOptions& options) {
  const auto local = platform::resource_bool(path, platform::Resource::volume_is_local);
  if (!local) return std::unexpected(local.error());
  if (!*local) return fail("assistant_network_trash_denied");
  auto item = pin(path);
  if (!item) return std::unexpected(item.error());
  const auto pinned = files::status(*item);
  if (!pinned) return fail("file_io");
  if (auto checked = same(stamp_metadata(*pinned), expected); !checked) return checked;
  auto located = locate(*item);
  if (!located) return std::unexpected(located.error());
  const auto entry = files::status(files::Place::in(located->parent, located->name));
  if (!entry) return fail("file_io");
  if (auto checked = same(stamp_metadata(*entry), expected); !checked) return checked;
  auto bin = velun_platform::trash::open_bin(located->path, pinned->identity.device, options.where);
  if (!bin) return fail("assistant_trash_failed");
  return move_into(*located, *pinned, *bin, options);
}

}  // namespace velun_lib::assistant
