// Loading one user's store with its copy records, and writing a recovered
// store back.
#include <algorithm>
#include <system_error>

#include "assistant/persistence.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant::persistence {
namespace files = velun_platform::files;
namespace {

std::string io() { return "file_io"; }
std::string corrupt() { return "assistant_journal_corrupt"; }

bool present_on_disk(const std::filesystem::path& path) { return files::status(path).has_value(); }

std::optional<Store> read_store(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text) return std::nullopt;
  return parse_store(*text);
}

std::optional<CopyRecord> read_copy(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text) return std::nullopt;
  return parse_copy(*text);
}

// The ids every source of the store still refers to, or nothing when one of
// them cannot be read (then no record file may be swept).
std::optional<std::set<std::string>> live_ids(const std::filesystem::path& store_path, const Store& store) {
  auto live = read_index_path(index_path(store_path));
  if (!live) return std::nullopt;
  for (const auto& record : store.copy_journal) live->insert(record.file_id);
  if (const auto old = backup(store_path); present_on_disk(old)) {
    auto previous = read_store(old);
    if (!previous) return std::nullopt;
    for (const auto& record : previous->copy_journal) live->insert(record.file_id);
  }
  if (const auto old = backup(index_path(store_path)); present_on_disk(old)) {
    auto previous = read_index_path(old);
    if (!previous) return std::nullopt;
    live->insert(previous->begin(), previous->end());
  }
  return std::move(*live);
}

// Damage met while loading: marks the store when lenient, fails otherwise.
Outcome damage(Store& store, bool lenient) {
  if (!lenient) return std::unexpected(corrupt());
  store.protection_uncertain = true;
  return {};
}

Outcome merge_records(const std::filesystem::path& store_path, Store& store, bool lenient) {
  const auto path = copies_folder(store_path);
  auto folder = files::open_folder(path);
  if (!folder) return std::unexpected(io());
  auto entries = files::list_folder(*folder);
  if (!entries) return std::unexpected(io());
  for (const auto& entry : *entries) {
    const auto file = path / entry.name;
    if (file.extension() != ".json") continue;
    if (auto record = read_copy(file)) {
      std::erase_if(store.copy_journal, [&](const CopyRecord& kept) { return kept.file_id == record->file_id; });
      store.copy_journal.push_back(std::move(*record));
      continue;
    }
    if (auto marked = damage(store, lenient); !marked) return marked;
    if (auto older = read_copy(backup(file))) {
      older->reason = "unknown";
      store.copy_journal.push_back(std::move(*older));
    }
  }
  return {};
}

Outcome check_index(const std::filesystem::path& store_path, Store& store, bool strict, bool lenient) {
  auto live = read_index_path(index_path(store_path));
  if (!live) {
    if (!strict) return {};
    return damage(store, lenient);
  }
  for (const auto& id : *live) {
    const bool recorded = std::ranges::any_of(store.copy_journal, [&](const CopyRecord& r) { return r.file_id == id; });
    if (!recorded) return damage(store, lenient);
  }
  return {};
}

}  // namespace

std::expected<Store, std::string> load(const std::filesystem::path& store_path, bool recovery) {
  const bool strict = present_on_disk(index_path(store_path)) || present_on_disk(marker(store_path));
  Store store;
  bool sweep = true;
  if (auto read = read_store(store_path)) {
    store = std::move(*read);
  } else if (!strict && !present_on_disk(store_path)) {
    store = Store{};
  } else if (!recovery) {
    return std::unexpected(corrupt());
  } else {
    store = read_store(backup(store_path)).value_or(Store{});
    store.protection_uncertain = true;
    sweep = false;
  }
  if (sweep && !recovery && !store.protection_uncertain) {
    if (auto live = live_ids(store_path, store)) {
      if (auto swept = cleanup_orphans(store_path, *live); !swept) return std::unexpected(swept.error());
    }
  }
  const bool lenient = recovery || store.protection_uncertain;
  const bool has_folder = present_on_disk(copies_folder(store_path));
  if (strict && !has_folder && store.copy_journal.empty()) {
    if (auto marked = damage(store, lenient); !marked) return std::unexpected(marked.error());
  }
  if (has_folder) {
    if (auto merged = merge_records(store_path, store, lenient); !merged) return std::unexpected(merged.error());
  }
  if (auto checked = check_index(store_path, store, strict, lenient); !checked) return std::unexpected(checked.error());
  return store;
}

bool records_whole(const std::filesystem::path& store_path, const Store& store) {
  std::set<std::string> names;
  for (const auto& record : store.copy_journal) {
    if (!record.original) return false;
    names.insert(sha256_hex(record.file_id) + ".json");
  }
  const auto path = copies_folder(store_path);
  if (!present_on_disk(path)) {
    // Without the folder no record can have been written; an index that
    // lists an id the store does not hold then speaks of a lost folder.
    // A store of the older layout keeps its records inline: they are
    // whole only when its own file could be read.
    if (present_on_disk(store_path) && !read_store(store_path)) return false;
    if (!present_on_disk(index_path(store_path))) return true;
    auto live = read_index_path(index_path(store_path));
    if (!live) return false;
    return std::ranges::all_of(*live, [&](const std::string& id) { return names.contains(sha256_hex(id) + ".json"); });
  }
  auto folder = files::open_folder(path);
  if (!folder) return false;
  auto entries = files::list_folder(*folder);
  if (!entries) return false;
  // Every record file on disk was read (or its backup was): an id the
  // index lists without any file was never written.
  return std::ranges::all_of(*entries, [&](const files::Entry& entry) {
    const auto name = std::filesystem::path(entry.name);
    return name.extension() != ".json" || names.contains(name.native());
  });
}

Outcome restore(const std::filesystem::path& store_path, const Store& store, const Probe& probe) {
  const auto folder = store_path.parent_path();
  if (folder.empty()) return std::unexpected(io());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(io());
  if (auto marked = remember(store_path, probe); !marked) return marked;
  std::filesystem::create_directories(copies_folder(store_path), error);
  if (error) return std::unexpected(io());
  for (const auto& record : store.copy_journal) {
    auto bytes = serialise_copy(record);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = durable(record_path(store_path, record.file_id), *bytes, probe); !written) return written;
  }
  // The index lists exactly the records written back, before the store
  // that may no longer be in doubt.
  std::string listed = "1\n";
  for (const auto& record : store.copy_journal) listed += "+" + record.file_id + "\n";
  if (auto written = durable(index_path(store_path), listed, probe); !written) return written;
  auto bytes = serialise_store(store);
  if (!bytes) return std::unexpected(bytes.error());
  return durable(store_path, *bytes, probe);
}

std::expected<Store, std::string> recover(const std::filesystem::path& store_path, const Probe& probe) {
  auto loaded = load(store_path, true);
  if (!loaded) return loaded;
  if (records_whole(store_path, *loaded)) loaded->protection_uncertain = false;
  if (auto restored = restore(store_path, *loaded, probe); !restored) return std::unexpected(restored.error());
  return loaded;
}

}  // namespace velun_lib::assistant::persistence
