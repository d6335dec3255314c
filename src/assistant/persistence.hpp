#pragma once
// Private to the assistant module.
// The assistant's durable records of one user: the store file, the copy
// index, the copy-record files and the protection marker, every name derived
// from the store path A/U.json.
//
// What callers may rely on:
// - Every operation answers success or an error text; input/output failures
//   are "file_io", damage to the records is "assistant_journal_corrupt".
// - `durable` never leaves a partly written file under the final name, and
//   never copies a damaged store or copy record over its last good backup.
// - No operation takes a lock: callers run them as the assistant's exclusive
//   disk work, one writer per user's files.
// - Files are written compact (no spaces, no line breaks), keys in a fixed
//   order; readers skip unknown keys, refuse a key given twice and refuse
//   anything but white space after the value.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records.hpp"
#include "assistant/session.hpp"

namespace velun_lib::assistant::persistence {

using Outcome = std::expected<void, std::string>;

// Test seams of the durable steps: `done` is told each step once it is
// done (crash tests kill the process there); `fail` is asked before each
// step and makes it fail as an input/output failure would.
struct Probe {
  std::function<void(std::string_view)> done;
  std::function<bool(std::string_view)> fail;
};

// How the durable steps consult a probe (shared by the store's files).
namespace steps {
bool fails(const Probe& probe, std::string_view step);
void done(const Probe& probe, std::string_view step);
std::span<const std::uint8_t> bytes_of(std::string_view text);
}  // namespace steps

// Names.
std::filesystem::path backup(const std::filesystem::path& path);
std::filesystem::path marker(const std::filesystem::path& store_path);
std::filesystem::path index_path(const std::filesystem::path& store_path);
std::filesystem::path copies_folder(const std::filesystem::path& store_path);
std::filesystem::path record_path(const std::filesystem::path& store_path, std::string_view file_id);
// Bytes as lower-case hexadecimal digits, two a byte.
std::string lower_hex(std::span<const unsigned char> bytes);
// The 64 lower-case hexadecimal digits of the SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

// File forms. Serialising fails ("file_io") on a path that is not UTF-8.
std::expected<std::string, std::string> serialise_store(const Store& store);
std::expected<std::string, std::string> serialise_copy(const CopyRecord& record);
// A list of journal entries as the store holds it: an array, oldest first.
std::expected<std::string, std::string> serialise_entries(const std::vector<JournalEntry>& entries);
std::optional<Store> parse_store(std::string_view text);
std::optional<CopyRecord> parse_copy(std::string_view text);
// Whether text is one JSON value under the same strict rules.
bool parses_as_json(std::string_view text);

// Replaces the file at path with contents, crash-safely, keeping the present
// file as its ".bak" when it is still a valid file of the same kind.
Outcome durable(const std::filesystem::path& path, std::string_view contents, const Probe& probe = {});
// Writes the protection marker unless it exists already.
Outcome remember(const std::filesystem::path& store_path, const Probe& probe = {});

// The copy index: appends one line; reads the live ids.
Outcome index(const std::filesystem::path& store_path, std::string_view line, const Probe& probe = {});
std::expected<std::set<std::string>, std::string> read_index_path(const std::filesystem::path& path);
// Rewrites the index from the session's records once it has grown past
// kIndexLimit bytes.
inline constexpr std::uint64_t kIndexLimit = 1'048'576;
Outcome compact_index(const Session& session, const Probe& probe = {});

// One record file: saved (index line first), removed (index line first).
Outcome save_copy(const Session& session, const CopyRecord& record, const Probe& probe = {});
Outcome remove_copy(const Session& session, std::string_view file_id, const Probe& probe = {});
// Deletes pending temporaries and record files of ids not in live.
Outcome cleanup_orphans(const std::filesystem::path& store_path, const std::set<std::string>& live);

// Loads one user's store (strictly, or in recovery taking the best data it
// can find and marking it "protection_uncertain").
std::expected<Store, std::string> load(const std::filesystem::path& store_path, bool recovery);
// Whether a recovery load holds every copy record the disk still has: no
// record file was left unread, the index names no record of a lost records
// folder, and every record knows its original.
bool records_whole(const std::filesystem::path& store_path, const Store& store);
// Writes a recovered store and its records back, with an index that lists
// exactly those records (ids listed without a record are dropped).
Outcome restore(const std::filesystem::path& store_path, const Store& store, const Probe& probe = {});
// A recovery: the recovery load, its doubt dropped when records_whole, and
// the restore; the store as written.
std::expected<Store, std::string> recover(const std::filesystem::path& store_path, const Probe& probe = {});

}  // namespace velun_lib::assistant::persistence
