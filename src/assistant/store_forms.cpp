// The JSON forms of the store, journal entries, copy records and stamps.
#include <openssl/evp.h>

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "assistant/mutation.hpp"
#include "assistant/persistence.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::persistence {
namespace {

using Ordered = nlohmann::ordered_json;
using Json = nlohmann::json;

std::string io() { return "file_io"; }

// Parses one JSON value, refusing a key given twice in one object (the
// library would keep the last one silently) and any trailing text but white
// space.
std::optional<Json> parse_strict(std::string_view text) {
  // Holds one set of seen keys per open object, the innermost last, so a key counts as given twice
  // only inside its own object: {"a":{"b":1},"b":2} passes, {"a":1,"a":2} does not.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default:
        break;
    }
    // Answering false would drop the value from the result. A duplicate is only noted here and
    // refused once the parse has ended.
    return true;
  };
  // With exceptions off, a syntax error comes back as a discarded value, which the next line turns
  // into nothing.
  Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

// Readers of one field: nothing when the type is wrong.
bool read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}
bool read_u64(const Json& value, std::uint64_t& out) {
  // Only a whole number without a sign that fits 64 bits passes: 5 does, while -1, 5.0 and
  // 18446744073709551616 do not, the last because the library keeps a number that large as
  // floating point.
  if (!value.is_number_unsigned()) return false;
  out = value.get<std::uint64_t>();
  return true;
}
bool read_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}
bool read_texts(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  // A wrong item further on leaves the earlier ones in the list, so a caller has to drop the list
  // when this fails.
  out.clear();
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}
bool read_paths(const Json& value, std::vector<std::filesystem::path>& out) {
  // Reads into a separate list first, so the caller's paths are replaced only once every item has
  // proved to be text.
  std::vector<std::string> texts;
  if (!read_texts(value, texts)) return false;
  out.assign(texts.begin(), texts.end());
  return true;
}

std::optional<volumes::Volume> volume_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  // The library's const operator[] is undefined for a missing key, so the keys are looked up
  // before any value is read. Keys not named here are ignored.
  for (const char* key : {"path", "device", "mount_id", "local", "browsable", "writable", "filesystem"})
    if (!value.contains(key)) return std::nullopt;
  volumes::Volume volume;
  if (!read_text(value["path"], volume.path) || !read_text(value["device"], volume.device) ||
      !read_text(value["mount_id"], volume.mount_id) || !read_bool(value["local"], volume.local) ||
      !read_bool(value["browsable"], volume.browsable) || !read_bool(value["writable"], volume.writable) ||
      !read_text(value["filesystem"], volume.filesystem))
    return std::nullopt;
  return volume;
}

// An array whose every item parses.
template <class T>
bool read_list(const Json& value, std::vector<T>& out, std::optional<T> (*parse)(const Json&)) {
  if (!value.is_array()) return false;
  // Unlike read_texts this appends without clearing, so the list has to start out empty;
  // parse_store passes the lists of a Store it has just made. The first item that does not parse
  // ends the reading and fails the whole list.
  for (const auto& item : value) {
    auto parsed = parse(item);
    if (!parsed) return false;
    out.push_back(std::move(*parsed));
  }
  return true;
}

bool read_volumes(const Json& value, std::vector<volumes::Volume>& out) { return read_list(value, out, &volume_from); }

std::optional<JournalEntry> entry_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"id", "from", "to", "stamp"})
    if (!value.contains(key)) return std::nullopt;
  JournalEntry entry;
  // An optional field of an entry may be absent but not null, because null fails the type tests
  // below. An empty array is kept as a list that is set but empty, and entry_json writes it back
  // as [] instead of leaving it out.
  if (value.contains("sourceKeys")) {
    const Json& keys = value["sourceKeys"];
    if (!keys.is_array()) return std::nullopt;
    std::vector<SourceKey> list;
    for (const auto& key : keys) {
      // A key is a pair of a text and an unsigned number, such as ["f1",2]. A third item or a
      // negative number refuses the entry, and through read_list the whole journal with it.
      if (!key.is_array() || key.size() != 2 || !key[0].is_string() || !key[1].is_number_unsigned())
        return std::nullopt;
      list.emplace_back(key[0].get<std::string>(), key[1].get<std::uint64_t>());
    }
    entry.source_keys = std::move(list);
  }
  // Without the key the field keeps the value a new JournalEntry has; the same goes for
  // "createdAt" below.
  if (value.contains("createdFolder") && !read_bool(value["createdFolder"], entry.created_folder)) return std::nullopt;
  if (value.contains("tags")) {
    const Json& tags = value["tags"];
    // A tag change needs both lists, though either may be empty.
    if (!tags.is_object() || !tags.contains("before") || !tags.contains("after")) return std::nullopt;
    TagChange change;
    if (!read_texts(tags["before"], change.before) || !read_texts(tags["after"], change.after)) return std::nullopt;
    entry.tags = std::move(change);
  }
  auto stamp = read_stamp(value["stamp"]);
  if (!stamp || !read_text(value["id"], entry.id) || !read_text(value["from"], entry.from) ||
      !read_text(value["to"], entry.to))
    return std::nullopt;
  entry.stamp = std::move(*stamp);
  if (value.contains("createdAt") && !read_u64(value["createdAt"], entry.created_at)) return std::nullopt;
  return entry;
}

bool read_entries(const Json& value, std::vector<JournalEntry>& out) { return read_list(value, out, &entry_from); }

std::optional<CopyRecord> copy_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"fileId", "path", "name"})
    if (!value.contains(key)) return std::nullopt;
  CopyRecord record;
  if (!read_text(value["fileId"], record.file_id) || !read_text(value["path"], record.path) ||
      !read_text(value["name"], record.name))
    return std::nullopt;
  // In a copy record null means the same as a missing key, because serialise_copy writes null for
  // a field that is not set. A value of the wrong type still refuses the record.
  if (value.contains("original") && !value["original"].is_null()) {
    record.original = read_stamp(value["original"]);
    // An unreadable stamp must not pass for an absent one: records_whole takes a record without an
    // original as a sign that the store is not whole.
    if (!record.original) return std::nullopt;
  }
  if (value.contains("unavailableAt") && !value["unavailableAt"].is_null()) {
    std::uint64_t at = 0;
    if (!read_u64(value["unavailableAt"], at)) return std::nullopt;
    record.unavailable_at = at;
  }
  if (value.contains("reason") && !value["reason"].is_null()) {
    std::string reason;
    if (!read_text(value["reason"], reason)) return std::nullopt;
    record.reason = std::move(reason);
  }
  return record;
}

// Writers. A text that is not UTF-8 (a path) fails the whole serialisation.
bool utf8(const std::string& text) { return velun_platform::text::valid_utf8(text); }

std::optional<Ordered> stamp_json(const Stamp& stamp) {
  // The library's dump() throws on a string that is not UTF-8, so the writers test texts before
  // the dump and report a failure instead.
  if (!utf8(stamp.modified) || !utf8(stamp.identity)) return std::nullopt;
  // This JSON type keeps keys in the order they are added, so the order of the assignments is the
  // order in the text. The readers look keys up by name and do not depend on it.
  Ordered out = Ordered::object();
  out["size"] = stamp.size;
  out["modified"] = stamp.modified;
  out["identity"] = stamp.identity;
  return out;
}

std::optional<Ordered> texts_json(const std::vector<std::string>& texts) {
  Ordered out = Ordered::array();
  for (const auto& text : texts) {
    if (!utf8(text)) return std::nullopt;
    out.push_back(text);
  }
  return out;
}

std::optional<Ordered> paths_json(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  // The path's own bytes are taken unchanged. Linux allows file names that are not UTF-8, and one
  // such path makes the whole list fail.
  for (const auto& path : paths) texts.push_back(path.native());
  return texts_json(texts);
}

std::optional<Ordered> volumes_json(const std::vector<volumes::Volume>& list) {
  Ordered out = Ordered::array();
  for (const auto& volume : list) {
    for (const auto* text : {&volume.path, &volume.device, &volume.mount_id, &volume.filesystem})
      if (!utf8(*text)) return std::nullopt;
    Ordered item = Ordered::object();
    item["path"] = volume.path;
    item["device"] = volume.device;
    item["mount_id"] = volume.mount_id;
    item["local"] = volume.local;
    item["browsable"] = volume.browsable;
    item["writable"] = volume.writable;
    item["filesystem"] = volume.filesystem;
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<Ordered> entry_json(const JournalEntry& entry) {
  Ordered out = Ordered::object();
  // Left out when not set, and never written as null, which entry_from would refuse. The tags
  // below follow the same rule.
  if (entry.source_keys) {
    Ordered keys = Ordered::array();
    for (const auto& [file_id, slot] : *entry.source_keys) {
      if (!utf8(file_id)) return std::nullopt;
      keys.push_back(Ordered::array({file_id, slot}));
    }
    out["sourceKeys"] = std::move(keys);
  }
  out["createdFolder"] = entry.created_folder;
  if (entry.tags) {
    auto before = texts_json(entry.tags->before);
    auto after = texts_json(entry.tags->after);
    if (!before || !after) return std::nullopt;
    Ordered tags = Ordered::object();
    tags["before"] = std::move(*before);
    tags["after"] = std::move(*after);
    out["tags"] = std::move(tags);
  }
  auto stamp = stamp_json(entry.stamp);
  if (!stamp || !utf8(entry.id) || !utf8(entry.from) || !utf8(entry.to)) return std::nullopt;
  out["id"] = entry.id;
  out["from"] = entry.from;
  out["to"] = entry.to;
  out["stamp"] = std::move(*stamp);
  out["createdAt"] = entry.created_at;
  return out;
}

std::optional<Ordered> entries_json(const std::vector<JournalEntry>& entries) {
  Ordered out = Ordered::array();
  for (const auto& entry : entries) {
    auto item = entry_json(entry);
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

// Gives two digits per byte, the high half first, so the text is twice as long as the input: 0xa7
// becomes "a7" and 0x05 becomes "05". Empty input gives an empty text.
std::string lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xf]);
  }
  return out;
}

// The buffer has room for the longest digest the library knows, and only the part reported as
// filled is turned into hex: 32 bytes, so 64 digits. The loader compares record file names with
// this digest of the file id plus ".json", so another form here would no longer match the files
// already on disk.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum.data(), &length, EVP_sha256(), nullptr);
  return lower_hex(std::span(sum.data(), length));
}

// Builds the six lists before putting anything together, so a single text that is not UTF-8 in any
// of them answers "file_io" and no partial store. Empty relocations are left out, which
// parse_store reads back as an empty list.
std::expected<std::string, std::string> serialise_store(const Store& store) {
  auto whole_roots = paths_json(store.whole_roots);
  auto whole_volumes = volumes_json(store.whole_volumes);
  auto declined = volumes_json(store.declined_volumes);
  auto roots = paths_json(store.roots);
  auto journal = entries_json(store.journal);
  auto relocations = entries_json(store.source_relocations);
  if (!whole_roots || !whole_volumes || !declined || !roots || !journal || !relocations)
    return std::unexpected(io());
  Ordered out = Ordered::object();
  out["whole_mac"] = store.whole_mac;
  out["whole_roots"] = std::move(*whole_roots);
  out["whole_volumes"] = std::move(*whole_volumes);
  out["declined_volumes"] = std::move(*declined);
  out["protection_uncertain"] = store.protection_uncertain;
  out["roots"] = std::move(*roots);
  out["journal"] = std::move(*journal);
  // The copy records live in their own files, never in the store file.
  if (!store.source_relocations.empty()) out["source_relocations"] = std::move(*relocations);
  return out.dump();
}

// The result is a bare array without an enclosing object; no entries give "[]".
std::expected<std::string, std::string> serialise_entries(const std::vector<JournalEntry>& entries) {
  auto list = entries_json(entries);
  if (!list) return std::unexpected(io());
  return list->dump();
}

// Writes one record in the form copy_from reads. All six keys are present, with null for an
// original, time or reason that is not set, so a record that carries none of them ends in
// "original":null,"unavailableAt":null,"reason":null.
std::expected<std::string, std::string> serialise_copy(const CopyRecord& record) {
  if (!utf8(record.file_id) || !utf8(record.path) || !utf8(record.name)) return std::unexpected(io());
  Ordered out = Ordered::object();
  out["fileId"] = record.file_id;
  out["path"] = record.path;
  out["name"] = record.name;
  if (record.original) {
    auto stamp = stamp_json(*record.original);
    if (!stamp) return std::unexpected(io());
    out["original"] = std::move(*stamp);
  } else {
    out["original"] = nullptr;
  }
  // Both branches are wrapped because the two sides of the conditional need one common type.
  out["unavailableAt"] = record.unavailable_at ? Ordered(*record.unavailable_at) : Ordered(nullptr);
  if (record.reason && !utf8(*record.reason)) return std::unexpected(io());
  out["reason"] = record.reason ? Ordered(*record.reason) : Ordered(nullptr);
  return out.dump();
}

// Only "roots" and "journal" are required; the other fields keep the values of a new Store when
// absent. A field that is present but malformed refuses the whole store, so the loader never goes
// on with half of it.
std::optional<Store> parse_store(std::string_view text) {
  auto value = parse_strict(text);
  if (!value || !value->is_object() || !value->contains("roots") || !value->contains("journal")) return std::nullopt;
  // The const reference selects the operator[] that does not insert. On a value that can change,
  // reading a missing key would add it as null.
  const Json& json = *value;
  Store store;
  if (json.contains("whole_mac") && !read_bool(json["whole_mac"], store.whole_mac)) return std::nullopt;
  if (json.contains("whole_roots") && !read_paths(json["whole_roots"], store.whole_roots)) return std::nullopt;
  if (json.contains("whole_volumes") && !read_volumes(json["whole_volumes"], store.whole_volumes))
    return std::nullopt;
  if (json.contains("declined_volumes") && !read_volumes(json["declined_volumes"], store.declined_volumes))
    return std::nullopt;
  if (json.contains("protection_uncertain") && !read_bool(json["protection_uncertain"], store.protection_uncertain))
    return std::nullopt;
  if (!read_paths(json["roots"], store.roots) || !read_entries(json["journal"], store.journal)) return std::nullopt;
  if (json.contains("source_relocations") && !read_entries(json["source_relocations"], store.source_relocations))
    return std::nullopt;
  // serialise_store does not write this key, but a store of the older layout holds its copy
  // records here. When loading, merge_records replaces such a record with the one from a record
  // file of the same id.
  if (json.contains("copy_journal")) {
    if (!read_list(json["copy_journal"], store.copy_journal, &copy_from)) return std::nullopt;
  }
  return store;
}

// Nothing stands for both broken JSON and a record of the wrong shape; merge_records treats the
// two alike, as damage.
std::optional<CopyRecord> parse_copy(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  return copy_from(*value);
}

// Tests the syntax and the rule on repeated keys, not the shape: a lone null or 3 passes, an empty
// text does not.
bool parses_as_json(std::string_view text) { return parse_strict(text).has_value(); }

}  // namespace velun_lib::assistant::persistence
