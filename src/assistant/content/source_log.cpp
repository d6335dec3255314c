// The source log: an append-only JSON Lines file of (file id, slot) ->
// source records, held in memory with the indexes that answer which sources
// lie under a folder and whether a path or an identity is protected.
#include <algorithm>
#include <system_error>

#include "assistant/content/content.hpp"
#include "assistant/content/line_form.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::content::source_log {
namespace files = velun_platform::files;
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }
constexpr const char* kCorrupt = "assistant_content_policy_corrupt";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

fs::path backup_of(const fs::path& policy_path) { return fs::path(policy_path.native() + ".bak"); }

bool on_disk(const fs::path& path) { return files::status(files::Place(path)).has_value(); }

bool protects(const Source& source) { return source.privacy != Privacy::standard; }

// Whether a policy file (or its backup) says its sources live in the log.
bool says_version_one(const fs::path& path) {
  auto text = files::read_file(files::Place(path));
  if (!text) return false;
  return declares_log(*text);
}

template <class Map, class K>
void take_member(Map& members, const K& at, const Key& key) {
  auto found = members.find(at);
  if (found == members.end()) return;
  found->second.erase(key);
  if (found->second.empty()) members.erase(found);
}

template <class Map, class K>
bool count_down(Map& counts, const K& at) {
  auto found = counts.find(at);
  if (found == counts.end() || found->second == 0) return false;
  if (--found->second == 0) counts.erase(found);
  return true;
}

}  // namespace

namespace {

// Reads the components of a path's text one at a time, as path iteration
// gives them ("/" for the root, no empty ones): this runs for every record
// a log opens, so nothing is allocated.
class ComponentReader {
 public:
  explicit ComponentReader(std::string_view text)
      : text_(text), root_(!text.empty() && text.front() == '/'), start_(root_ ? text.find_first_not_of('/') : 0) {}

  bool next(std::string_view& part) {
    if (root_) {
      root_ = false;
      part = "/";
      return true;
    }
    if (start_ == std::string_view::npos || start_ >= text_.size()) return false;
    const std::size_t end = text_.find('/', start_);
    part = text_.substr(start_, end == std::string_view::npos ? std::string_view::npos : end - start_);
    start_ = end == std::string_view::npos ? end : text_.find_first_not_of('/', end);
    return true;
  }

 private:
  std::string_view text_;
  bool root_;
  std::size_t start_;
};

// The components of a path joined by NUL bytes, which no component holds:
// as NUL sorts before every other byte, these texts sort as the component
// lists do, and the paths at or under a folder follow its own key at once.
std::string path_key(std::string_view text) {
  std::string key;
  key.reserve(text.size() + 1);
  ComponentReader reader(text);
  bool first = true;
  for (std::string_view part; reader.next(part); first = false) {
    if (!first) key += '\0';
    key += part;
  }
  return key;
}

// The key of the folder that holds the path of key; nothing for a path of
// one component.
std::optional<std::string_view> folder_key(std::string_view key) {
  const std::size_t cut = key.rfind('\0');
  if (cut == std::string_view::npos) return std::nullopt;
  return key.substr(0, cut);
}

// The key itself, then the keys of the folders above it, then the empty
// key, as a path's components are dropped from its end one by one.
template <class Visit>
bool any_prefix(std::string_view key, Visit visit) {
  for (;;) {
    if (visit(key)) return true;
    if (key.empty()) return false;
    const std::size_t cut = key.rfind('\0');
    key = key.substr(0, cut == std::string_view::npos ? 0 : cut);
  }
}

}  // namespace

Components components(const fs::path& path) { return text_components(path.native()); }

Components text_components(std::string_view text) {
  Components out;
  ComponentReader reader(text);
  for (std::string_view part; reader.next(part);) out.emplace_back(part);
  return out;
}

bool same_components(std::string_view a, std::string_view b) {
  if (a == b) return true;
  ComponentReader left(a);
  ComponentReader right(b);
  for (;;) {
    std::string_view l;
    std::string_view r;
    const bool has_left = left.next(l);
    if (has_left != right.next(r)) return false;
    if (!has_left) return true;
    if (l != r) return false;
  }
}

namespace {

// Whether key is the path key of prefix's path or of a path under it.
bool key_at_or_under(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix)) return false;
  return key.size() == prefix.size() || prefix.empty() || key[prefix.size()] == '\0';
}

// The length of a text as the JSON writer puts it, quotes included.
std::uint64_t text_length(std::string_view text) {
  std::uint64_t length = 2;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t')
      length += 2;
    else if (byte < 0x20)
      length += 6;  // \u00XX
    else
      length += 1;
  }
  return length;
}

std::uint64_t number_length(std::uint64_t value) {
  std::uint64_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

std::uint64_t identity_length(const std::optional<Identity>& identity) {
  if (!identity) return 4;  // null
  // {"dev":D,"ino":I,"volume":V,"persistent":B}
  std::uint64_t length = 39 + number_length(identity->dev) + number_length(identity->ino);
  length += identity->persistent ? 4 : 5;
  if (!identity->volume) return length + 4;
  length += 2 + 15;  // brackets and commas
  for (const auto byte : *identity->volume) length += number_length(byte);
  return length;
}

}  // namespace

std::expected<std::uint64_t, std::string> line_length(const std::string& file_id, std::uint64_t slot,
                                                      const Source& source) {
  // Only UTF-8 text can be written.
  if (!velun_platform::text::valid_utf8(file_id) || !velun_platform::text::valid_utf8(source.path))
    return fail("file_io");
  // {"file_id":F,"slot":S,"source":{"path":P,"privacy":V,"identity":I,"parent_identity":J}}
  std::uint64_t length = 81;
  length += text_length(file_id) + number_length(slot) + text_length(source.path);
  length += source.privacy ? 2 + privacy_text(*source.privacy).size() : 4;
  length += identity_length(source.identity) + identity_length(source.parent_identity);
  return length;
}

std::expected<std::uint64_t, std::string> line_length(const Record& record) {
  return line_length(record.file_id, record.slot, record.source);
}

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t TextHash::operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }

std::size_t IdentityKeyHash::operator()(const IdentityKey& key) const noexcept {
  const auto& [kind, volume, device, inode] = key;
  std::size_t seed = mix(kind, std::hash<std::string_view>{}(
                                   std::string_view(reinterpret_cast<const char*>(volume.data()), volume.size())));
  return mix(mix(seed, std::hash<std::uint64_t>{}(device)), std::hash<std::uint64_t>{}(inode));
}

fs::path path(const fs::path& policy_path) {
  const std::string name = velun_platform::text::lossy_utf8(policy_path.filename().native());
  const std::size_t cut = name.rfind(".content.json");
  const std::string stem = cut == std::string::npos ? std::string() : name.substr(0, cut);
  return policy_path.parent_path() / (stem + ".sources.jsonl");
}

std::optional<DiskStamp> disk_stamp(const fs::path& log_path) {
  auto status = files::status(files::Place(log_path));
  if (!status) return std::nullopt;
  return DiskStamp{status->size, std::pair(status->modified.seconds, status->modified.nanoseconds)};
}

std::vector<IdentityKey> lookup_keys(const Identity& identity) {
  std::vector<IdentityKey> out;
  if (identity.volume && identity.persistent) out.push_back(IdentityKey{0, *identity.volume, 0, identity.ino});
  out.push_back(IdentityKey{1, {}, identity.dev, identity.ino});
  return out;
}

bool compaction_due(std::uint64_t committed_length, std::uint64_t live_bytes) {
  return committed_length >= kCompactAt && committed_length > 2 * live_bytes;
}

std::expected<void, std::string> atomic(const fs::path& target, std::string_view bytes, const Steps& steps) {
  const fs::path folder = target.parent_path();
  if (folder.empty() || target.filename().empty()) return fail("file_io");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("file_io");
  const fs::path temporary = folder / ("." + uuid::to_string(uuid::random_v4()) + ".pending");
  auto file = files::open_file(files::Place(temporary),
                               {.access = files::Access::write, .create = files::Create::new_only, .permissions = 0600});
  if (!file) return fail("file_io");
  const auto written = [&]() -> bool {
    if (!files::write_all(*file, bytes_of(bytes)) || !files::sync(*file)) return false;
    if (steps) steps("pending synced");
    return files::rename(files::Place(temporary), files::Place(target)).has_value();
  }();
  if (!written) {
    (void)files::remove_file(files::Place(temporary));
    return fail("file_io");
  }
  if (steps) steps("renamed");
  if (!files::sync_folder(files::Place(folder))) return fail("file_io");
  if (steps) steps("folder synced");
  return {};
}

// --- opening ---------------------------------------------------------------

std::expected<Log, std::string> Log::open(const fs::path& policy_path, bool tolerant) {
  const fs::path log_path = path(policy_path);
  auto text = files::read_file(files::Place(log_path));
  Log log;
  if (!text) {
    if (text.error().kind != files::Error::Kind::not_found) return fail("file_io");
    // A policy file of the current layout keeps no sources of its own: its
    // log must exist.
    if (says_version_one(policy_path) || says_version_one(backup_of(policy_path))) return fail(kCorrupt);
    return log;
  }
  const std::string_view all = *text;
  std::size_t start = 0;
  for (std::size_t end = all.find('\n'); end != std::string_view::npos; end = all.find('\n', start)) {
    auto record = parse_line(all.substr(start, end - start));
    if (record) {
      log.committed_.insert_or_assign(Key{std::move(record->file_id), record->slot}, std::move(record->source));
    } else if (!tolerant) {
      return fail(kCorrupt);
    } else {
      ++log.skipped_;
    }
    log.committed_length_ += end + 1 - start;
    start = end + 1;
  }
  if (auto indexed = log.reindex(); !indexed) return std::unexpected(indexed.error());
  log.stamp_ = disk_stamp(log_path);
  return log;
}

std::expected<Log, std::string> Log::from(std::map<Key, Source> committed) {
  Log log;
  log.committed_ = std::move(committed);
  if (auto indexed = log.reindex(); !indexed) return std::unexpected(indexed.error());
  return log;
}

// --- indexes ---------------------------------------------------------------

const Source* Log::current(const Key& key) const {
  if (auto staged = staged_.find(key); staged != staged_.end()) return &staged->second;
  if (auto committed = committed_.find(key); committed != committed_.end()) return &committed->second;
  return nullptr;
}

std::expected<void, std::string> Log::index_change(const Key& key, const Source& source, bool add) {
  if (unreliable_) return fail(kCorrupt);
  auto changed = change_index(key, source, add);
  // Indexes that disagree with the records cannot answer protection
  // questions any more: from now on everything counts as protected.
  if (!changed) unreliable_ = true;
  return changed;
}

namespace {

// The one key a stored identity is indexed under: device and file number
// when it names no volume, volume and file number on a volume whose file
// numbers last, and none on any other volume.
std::optional<IdentityKey> stored_key(const Identity& identity) {
  if (!identity.volume) return IdentityKey{1, {}, identity.dev, identity.ino};
  if (!identity.persistent) return std::nullopt;
  return IdentityKey{0, *identity.volume, 0, identity.ino};
}

}  // namespace

std::vector<IdentityKey> keys(const Identity& identity) {
  if (auto key = stored_key(identity)) return {*key};
  return {};
}

namespace {

template <class Visit>
void for_each_stored_key(const Source& source, Visit visit) {
  for (const auto* identity : {&source.identity, &source.parent_identity}) {
    if (!*identity) continue;
    if (const auto id_key = stored_key(**identity)) visit(*id_key);
  }
}

template <class Map, class K>
void add_member(Map& members, const K& at, const Key& key) {
  auto found = members.find(at);
  if (found == members.end()) found = members.emplace(typename Map::key_type(at), std::set<Key>{}).first;
  found->second.insert(key);
}

}  // namespace

std::expected<void, std::string> Log::change_index(const Key& key, const Source& source, bool add) {
  auto measured = line_length(key.first, key.second, source);
  if (!measured) return fail("file_io");
  const std::uint64_t length = *measured + 1;
  if (add) {
    live_bytes_ += length;
  } else {
    if (live_bytes_ < length) return fail(kCorrupt);
    live_bytes_ -= length;
  }
  const bool protective = protects(source);
  // A path's key is made only when an index holds it.
  if (!paths_ && !protective) return {};
  std::string text_key = path_key(source.path);
  // The folder's key is copied before the path's key may be moved away.
  std::optional<std::string> folder_text;
  if (const auto folder = protective ? folder_key(text_key) : std::nullopt) folder_text.emplace(*folder);
  if (paths_ && add) {
    paths_->emplace(std::move(text_key), key);
  } else if (paths_) {
    auto [first, last] = paths_->equal_range(text_key);
    if (first == last) return fail(kCorrupt);
    if (auto at = std::find_if(first, last, [&](const auto& entry) { return entry.second == key; }); at != last)
      paths_->erase(at);
  }
  if (!protective) return {};
  if (folder_text) {
    if (add) {
      if (auto found = folder_count_.find(*folder_text); found != folder_count_.end())
        ++found->second;
      else
        folder_count_.emplace(*folder_text, 1);
      if (members_) add_member(members_->folders, *folder_text, key);
    } else {
      if (members_) take_member(members_->folders, *folder_text, key);
      if (!count_down(folder_count_, *folder_text)) return fail(kCorrupt);
    }
  }
  bool counted = true;
  for_each_stored_key(source, [&](const IdentityKey& id_key) {
    if (add) {
      ++identity_count_[id_key];
      if (members_) add_member(members_->identities, id_key, key);
    } else {
      if (!count_down(identity_count_, id_key)) counted = false;
      if (members_) take_member(members_->identities, id_key, key);
    }
  });
  if (!counted) return fail(kCorrupt);
  return {};
}

template <class Visit>
void Log::for_each_current(Visit visit) const {
  for (const auto& [key, source] : committed_) {
    const auto staged = staged_.find(key);
    visit(key, staged == staged_.end() ? source : staged->second);
  }
  for (const auto& [key, source] : staged_) {
    if (!committed_.contains(key)) visit(key, source);
  }
}

const Log::Members& Log::members() const {
  if (members_) return *members_;
  Members built;
  for_each_current([&](const Key& key, const Source& source) {
    if (!protects(source)) return;
    const std::string text_key = path_key(source.path);
    if (const auto folder = folder_key(text_key)) add_member(built.folders, *folder, key);
    for_each_stored_key(source, [&](const IdentityKey& id_key) { add_member(built.identities, id_key, key); });
  });
  return members_.emplace(std::move(built));
}

const Log::Paths& Log::paths() const {
  if (paths_) return *paths_;
  Paths built;
  for_each_current([&](const Key& key, const Source& source) { built.emplace(path_key(source.path), key); });
  return paths_.emplace(std::move(built));
}

std::expected<void, std::string> Log::reindex() {
  paths_.reset();
  folder_count_.clear();
  identity_count_.clear();
  members_.reset();
  live_bytes_ = 0;
  for (const auto& [key, source] : committed_) {
    const Source& view = staged_.contains(key) ? staged_.at(key) : source;
    if (auto added = index_change(key, view, true); !added) return added;
  }
  for (const auto& [key, source] : staged_) {
    if (committed_.contains(key)) continue;
    if (auto added = index_change(key, source, true); !added) return added;
  }
  return {};
}

std::expected<void, std::string> Log::stage(const Key& key, const Source& source) {
  if (const Source* old = current(key)) {
    const Source copy = *old;
    if (auto removed = index_change(key, copy, false); !removed) return removed;
  }
  if (auto added = index_change(key, source, true); !added) return added;
  staged_.insert_or_assign(key, source);
  return {};
}

// --- saving ----------------------------------------------------------------

std::expected<void, std::string> Log::save_inner(const fs::path& policy_path, const Policy& policy,
                                                 bool write_policy_file) {
  const fs::path log_path = path(policy_path);
  if (stamp_ && !disk_stamp(log_path)) unreliable_ = true;
  if (unreliable_) return fail(kCorrupt);
  std::vector<Pending> records;
  // At most one per source; what is reserved and not written is never
  // touched.
  std::size_t most = 0;
  for (const auto& [file_id, list] : policy.sources) most += list.size();
  records.reserve(most);
  for (const auto& [file_id, list] : policy.sources) {
    for (std::uint64_t slot = 0; slot < list.size(); ++slot) {
      const Source& wanted = list[slot];
      const Key key{file_id, slot};
      const auto committed = committed_.find(key);
      const bool has_committed = committed != committed_.end();
      if (batch && staged_.contains(key)) {
        const bool known = wanted == staged_.at(key) || (has_committed && wanted == committed->second);
        if (!known) {
          if (auto staged = stage(key, wanted); !staged) return staged;
        }
        // A source moved by the open batch stays in memory until the batch
        // ends, unless its privacy changed.
        if (has_committed && committed->second.privacy == wanted.privacy) continue;
      }
      if (!has_committed || committed->second != wanted || staged_.contains(key))
        records.push_back(Pending{&file_id, slot, &wanted});
    }
  }
  if (!records.empty()) {
    if (auto appended = append(log_path, records); !appended) return appended;
  }
  stamp_ = disk_stamp(log_path);
  if (!write_policy_file) return {};
  if (!on_disk(log_path)) {
    auto made = atomic(log_path, {}, steps);
    stamp_ = disk_stamp(log_path);
    if (!made) return made;
  }
  auto bytes = serialise_policy_file(policy);
  if (!bytes) return fail("file_io");
  for (const fs::path& target : {policy_path, backup_of(policy_path)}) {
    auto held = files::read_file(files::Place(target));
    if (held && *held == *bytes) continue;
    if (auto written = atomic(target, *bytes, steps); !written) return written;
  }
  report("policy written");
  stamp_ = disk_stamp(log_path);
  return {};
}

std::expected<void, std::string> Log::append(const fs::path& log_path, std::span<const Pending> records) {
  std::error_code error;
  fs::create_directories(log_path.parent_path(), error);
  if (error) return fail("file_io");
  // Every line is checked before any is written: the lines go out in pieces
  // of about a megabyte, so that a large save holds no copy of all of them.
  for (const auto& record : records) {
    if (!line_form::writable(*record.file_id, *record.source)) return fail("file_io");
  }
  const bool existed = on_disk(log_path);
  auto file = files::open_file(files::Place(log_path),
                               {.access = files::Access::write, .create = files::Create::if_missing, .permissions = 0600});
  if (!file) return fail("file_io");
  // A failed write leaves nothing of itself behind, and the file is known
  // as it is now: the next fetch must not take it for another writer's, and
  // the next save can try again.
  const auto cut_back = [&] {
    (void)files::truncate(*file, committed_length_);
    stamp_ = disk_stamp(log_path);
    return fail("file_io");
  };
  // Drops a torn tail, and anything this log did not write, before appending.
  if (!files::truncate(*file, committed_length_)) return cut_back();
  constexpr std::size_t kPiece = 1 << 20;
  std::string buffer;
  buffer.reserve(kPiece + 4096);
  std::uint64_t end = committed_length_;
  const auto flush = [&] {
    if (!files::write_all_at(*file, bytes_of(buffer), end)) return false;
    end += buffer.size();
    buffer.clear();
    return true;
  };
  for (const auto& record : records) {
    if (!line_form::append_line(buffer, *record.file_id, record.slot, *record.source)) return cut_back();
    buffer += '\n';
    if (buffer.size() >= kPiece && !flush()) return cut_back();
  }
  if (!flush() || !files::sync(*file)) return cut_back();
  report("appended");
  if (!existed && !files::sync_folder(files::Place(log_path.parent_path()))) return cut_back();
  committed_length_ = end;
  // The records come in key order: each new one is placed after the last.
  auto hint = committed_.end();
  for (const auto& record : records) {
    const Key key{*record.file_id, record.slot};
    auto committed = committed_.find(key);
    if (auto staged = staged_.find(key); staged != staged_.end()) {
      const Source old = std::move(staged->second);
      staged_.erase(staged);
      if (auto removed = index_change(key, old, false); !removed) return removed;
    } else if (committed != committed_.end()) {
      if (auto removed = index_change(key, committed->second, false); !removed) return removed;
    }
    if (auto added = index_change(key, *record.source, true); !added) return added;
    if (committed != committed_.end()) {
      committed->second = *record.source;
      hint = std::next(committed);
    } else {
      hint = std::next(committed_.emplace_hint(hint, key, *record.source));
    }
  }
  stamp_ = disk_stamp(log_path);
  // The records are stored once appended: a compaction that fails is only
  // tried again by a later save.
  if (!batch && compaction_due(committed_length_, live_bytes_)) (void)compact_at(log_path);
  return {};
}

std::expected<void, std::string> Log::compact(const fs::path& policy_path) {
  return compact_at(path(policy_path));
}

std::expected<void, std::string> Log::compact_at(const fs::path& log_path) {
  std::string buffer;
  buffer.reserve(live_bytes_);
  for (const auto& [key, source] : committed_) {
    if (!line_form::append_line(buffer, key.first, key.second, source)) return fail("file_io");
    buffer += '\n';
  }
  // Whether the new file took the old one's place decides what the log now
  // holds, even when the replace failed after it (the folder's sync).
  bool renamed = false;
  const Steps noting = [&](std::string_view step) {
    if (step == "renamed") renamed = true;
    report(step);
  };
  auto written = atomic(log_path, buffer, noting);
  if (renamed) committed_length_ = buffer.size();
  stamp_ = disk_stamp(log_path);
  if (!written) return written;
  report("compacted");
  return {};
}

// --- reading back ----------------------------------------------------------

std::expected<void, std::string> Log::refresh(const fs::path& policy_path, Policy& policy) {
  if (unreliable_) return fail(kCorrupt);
  const auto now = disk_stamp(path(policy_path));
  if (!now) {
    if (!stamp_) return {};
    return fail(kCorrupt);
  }
  if (stamp_ && *now == *stamp_) return {};
  if (batch) return fail(kCorrupt);
  auto fresh = open(policy_path, false);
  if (!fresh) return std::unexpected(fresh.error());
  fresh->merge(policy);
  fresh->steps = std::move(steps);
  *this = std::move(*fresh);
  return {};
}

void Log::merge(Policy& policy) const {
  // A policy's positions are its log's slots: every logged record takes its
  // own slot, even beside another source at the same path (a file
  // downloaded again, a newer version saved over it), so that the next new
  // source of the file is numbered after all of them.
  for (auto it = committed_.begin(); it != committed_.end();) {
    const std::string& file_id = it->first.first;
    const auto first = it;
    std::uint64_t slots = 0;
    for (; it != committed_.end() && it->first.first == file_id; ++it) slots = it->first.second + 1;
    std::vector<Source>& held = policy.sources[file_id];
    std::vector<Source> mirrored;
    mirrored.reserve(std::max<std::size_t>(slots, held.size()));
    auto logged = first;
    for (std::uint64_t slot = 0; slot < slots; ++slot) {
      if (logged->first.second == slot) {
        mirrored.push_back((logged++)->second);
      } else if (slot < held.size()) {
        // A slot the log never wrote keeps what the policy held there.
        mirrored.push_back(held[slot]);
      } else {
        // Nor did the policy: the next logged source stands in for it.
        mirrored.push_back(logged->second);
      }
    }
    for (std::size_t slot = slots; slot < held.size(); ++slot) mirrored.push_back(held[slot]);
    // A source the policy held in a slot the log gives another record moves
    // to a new slot: nothing the policy knew is dropped.
    for (std::size_t slot = 0; slot < std::min<std::size_t>(slots, held.size()); ++slot) {
      if (std::find(mirrored.begin(), mirrored.end(), held[slot]) == mirrored.end()) mirrored.push_back(held[slot]);
    }
    held = std::move(mirrored);
  }
}

void Log::merge_file(const std::string& file_id, Policy& policy) const {
  std::set<std::uint64_t> slots;
  for (const auto* records : {&committed_, &staged_}) {
    for (auto it = records->lower_bound(Key{file_id, 0}); it != records->end() && it->first.first == file_id; ++it)
      slots.insert(it->first.second);
  }
  auto& list = policy.sources[file_id];
  for (const auto slot : slots) list.push_back(*current(Key{file_id, slot}));
}

// --- questions -------------------------------------------------------------

std::vector<Key> Log::under(const fs::path& folder) const {
  const std::string prefix = path_key(folder.native());
  const Paths& index = paths();
  std::vector<Key> out;
  for (auto it = index.lower_bound(prefix); it != index.end() && key_at_or_under(it->first, prefix); ++it)
    out.push_back(it->second);
  return out;
}

std::vector<Key> Log::related(const fs::path& path, std::span<const Identity> identities) const {
  const Members& index = members();
  std::set<Key> found;
  any_prefix(path_key(path.native()), [&](std::string_view folder) {
    if (auto members = index.folders.find(folder); members != index.folders.end())
      found.insert(members->second.begin(), members->second.end());
    return false;
  });
  for (const auto& identity : identities) {
    for (const auto& id_key : lookup_keys(identity)) {
      if (auto members = index.identities.find(id_key); members != index.identities.end())
        found.insert(members->second.begin(), members->second.end());
    }
  }
  return {found.begin(), found.end()};
}

bool Log::is_protected(const fs::path& path, std::span<const Identity> identities) const {
  if (unreliable_) return true;
  if (any_prefix(path_key(path.native()), [&](std::string_view folder) { return folder_count_.contains(folder); }))
    return true;
  for (const auto& identity : identities) {
    for (const auto& id_key : lookup_keys(identity))
      if (identity_count_.contains(id_key)) return true;
  }
  return false;
}

}  // namespace velun_lib::assistant::content::source_log
