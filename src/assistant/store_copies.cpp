// The copy index and the copy-record files.
#include <span>
#include <system_error>

#include "assistant/persistence.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::persistence {
namespace files = velun_platform::files;
using steps::bytes_of;
using steps::done;
using steps::fails;
namespace {

std::string io() { return "file_io"; }
std::string corrupt() { return "assistant_journal_corrupt"; }

bool present_on_disk(const std::filesystem::path& path) { return files::status(path).has_value(); }

Outcome make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(io());
  return {};
}

bool is_hex(std::string_view text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool pending_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".pending";
  // The name must be longer than the 8 characters of the suffix, or the length taken below would
  // wrap: 9 characters leave 9 - 1 - 8 = 0 for the UUID, 8 would leave less than none.
  if (name.size() <= 8 || name.front() != '.' || !name.ends_with(kSuffix)) return false;
  return uuid::parse(name.substr(1, name.size() - 1 - kSuffix.size())).has_value();
}

// Whether the sweep deletes the regular file called name.
bool swept(std::string_view name, const std::set<std::string>& record_names, bool no_live) {
  if (name.empty()) return false;
  const bool pending = pending_temporary(name);
  if (!pending && name.size() < 4) return false;
  std::string_view base = name;
  // A backup shares the fate of its record, so its suffix is dropped before matching. A record
  // name is the 64 hex digits of a SHA-256 plus the 5 characters of .json, 69 in all; a name of
  // another shape stays unless it is a pending temporary.
  if (base.ends_with(".bak")) base.remove_suffix(4);
  if (base.size() == 69 && base.ends_with(".json") && is_hex(base.substr(0, 64)))
    return no_live || !record_names.contains(std::string(base));
  return pending;
}

}  // namespace

// Appends one line in place, keeping the earlier complete lines. The line may already be in the
// file when a later sync fails and file_io is returned, so an error does not prove that nothing
// was added.
Outcome index(const std::filesystem::path& store_path, std::string_view line, const Probe& probe) {
  const auto folder = store_path.parent_path();
  if (folder.empty()) return std::unexpected(io());
  auto file = files::open_file(index_path(store_path),
                               {.access = files::Access::write, .create = files::Create::if_missing});
  if (!file) return std::unexpected(io());
  auto size = files::status(*file);
  if (!size) return std::unexpected(io());
  std::uint64_t end = size->size;
  if (end > 0) {
    // A line torn by a crash is cut off: the new line must not join it.
    auto held = files::read_file(index_path(store_path));
    if (!held) return std::unexpected(io());
    const auto cut = held->rfind('\n');
    end = cut == std::string::npos ? 0 : cut + 1;
    if (end != held->size() && !files::truncate(*file, end)) return std::unexpected(io());
  }
  std::string text(line);
  text.push_back('\n');
  if (fails(probe, "index appended") || !files::write_all_at(*file, bytes_of(text), end))
    return std::unexpected(io());
  done(probe, "index appended");
  if (fails(probe, "index synced") || !files::sync(*file)) return std::unexpected(io());
  done(probe, "index synced");
  // The open above may have created the file, and its name is lasting only once the folder is
  // synced too.
  if (fails(probe, "index folder synced") || !files::sync_folder(folder)) return std::unexpected(io());
  done(probe, "index folder synced");
  return {};
}

// Replays the lines in order, so the last one for an id decides: +a, -a, +a leaves a live, and a
// repeated line changes nothing.
std::expected<std::set<std::string>, std::string> read_index_path(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text || !velun_platform::text::valid_utf8(*text)) return std::unexpected(io());
  if (text->empty() || text->back() != '\n') return std::unexpected(corrupt());
  std::set<std::string> live;
  std::string_view rest(*text);
  while (!rest.empty()) {
    // The text is known to end in a newline, so each pass finds one and end + 1 stays in range.
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "1") continue;
    if (line.size() < 2 || static_cast<unsigned char>(line.front()) >= 0x80) return std::unexpected(io());
    if (line.front() == '+') {
      live.emplace(line.substr(1));
    } else if (line.front() == '-') {
      live.erase(std::string(line.substr(1)));
    } else {
      return std::unexpected(corrupt());
    }
  }
  return live;
}

// An index above kIndexLimit is replaced by the header and one + line for each journal record,
// which drops the removals gathered by appending. An id missing from copy_journal is no longer
// listed afterwards, so the journal must be complete here.
Outcome compact_index(const Session& session, const Probe& probe) {
  const auto path = index_path(session.store_path);
  auto found = files::status(path);
  if (!found || found->size <= kIndexLimit) return {};
  std::string text = "1\n";
  for (const auto& record : session.store.copy_journal) text += "+" + record.file_id + "\n";
  return durable(path, text, probe);
}

Outcome save_copy(const Session& session, const CopyRecord& record, const Probe& probe) {
  if (auto marked = remember(session.store_path, probe); !marked) return marked;
  auto bytes = serialise_copy(record);
  if (!bytes) return std::unexpected(bytes.error());
  const auto path = record_path(session.store_path, record.file_id);
  auto present = files::read_file(path);
  if (present && *present == *bytes) return {};
  if (auto made = make_folders(copies_folder(session.store_path)); !made) return made;
  // The index line goes first: a crash before the record file is written
  // leaves a listed id without a record, which loading notices. A record
  // file already there may be one whose removal was listed but whose
  // deletion failed: it is listed again, or a later load would sweep it.
  const bool listed = present && [&] {
    auto live = read_index_path(index_path(session.store_path));
    return live && live->contains(record.file_id);
  }();
  if (!listed) {
    if (auto added = index(session.store_path, "+" + record.file_id, probe); !added) return added;
  }
  return durable(path, *bytes, probe);
}

// The removal is listed before the files go: a crash in between leaves a record file that no live
// id claims, which cleanup_orphans deletes, and not a listed id without its record.
Outcome remove_copy(const Session& session, std::string_view file_id, const Probe& probe) {
  if (auto listed = index(session.store_path, "-" + std::string(file_id), probe); !listed) return listed;
  const auto path = record_path(session.store_path, file_id);
  for (const auto& gone : {path, backup(path)}) {
    auto removed = files::remove_file(gone);
    // A file already gone is no failure: there may be no backup, and a removal cut short can be
    // repeated.
    if (!removed && removed.error().kind != files::Error::Kind::not_found) return std::unexpected(io());
  }
  const auto folder = copies_folder(session.store_path);
  if (!present_on_disk(folder)) return {};
  if (fails(probe, "records synced") || !files::sync_folder(folder)) return std::unexpected(io());
  done(probe, "records synced");
  return {};
}

// Deletes record files and backups whose id is not in live, and leftover pending temporaries
// whatever live holds. It must not run while durable is writing in this folder, as it could delete
// the temporary before its rename.
Outcome cleanup_orphans(const std::filesystem::path& store_path, const std::set<std::string>& live) {
  const auto path = copies_folder(store_path);
  if (!present_on_disk(path)) return {};
  std::set<std::string> record_names;
  // File names carry only the hash of an id, so the live ids are hashed for the comparison.
  for (const auto& id : live) record_names.insert(sha256_hex(id) + ".json");
  auto folder = files::open_folder(path);
  if (!folder) return std::unexpected(io());
  auto entries = files::list_folder(*folder);
  if (!entries) return std::unexpected(io());
  bool deleted = false;
  for (const auto& entry : *entries) {
    if (entry.kind != files::Kind::regular) continue;
    const std::string name = velun_platform::text::lossy_utf8(entry.name);
    if (!swept(name, record_names, live.empty())) continue;
    if (!files::remove_file(files::Place::in(*folder, entry.name))) return std::unexpected(io());
    deleted = true;
  }
  if (deleted && !files::sync(*folder)) return std::unexpected(io());
  return {};
}

}  // namespace velun_lib::assistant::persistence
