#pragma once
// The records of the upload journal and their one JSON form: in the lines of
// the journal file, in the older single-file journal, in folder-scan files
// and in the journal commands' arguments and replies.
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upload_source/upload_source.hpp"

namespace velun_lib::upload_journal {

using upload_source::SourceIdentity;

// Why a text or value could not be read as one of the types below.
struct DecodeError {
  std::string message;
};

// One stored part of a part upload.
struct Part {
  std::uint32_t part_number = 0;
  std::string etag;

  bool operator==(const Part&) const = default;
};

// The service-side upload of a record.
struct Upload {
  std::string file_id;
  std::optional<std::string> content_id;
  std::string method;
  bool encrypted = false;
  std::optional<std::uint64_t> part_size;
  std::optional<std::uint32_t> part_count;

  bool operator==(const Upload&) const = default;
};

// A request to upload a new version of an existing cloud file.
struct VersionIntent {
  std::string file_id;
  std::string expected_current_version_id;
  std::string request_id;
  std::optional<std::string> source_version_id;
  bool processing_allowed = false;

  bool operator==(const VersionIntent&) const = default;
};

// One queued or running upload; members in the order they are written.
struct Record {
  std::optional<VersionIntent> version_intent;
  bool owned_version_source = false;
  bool queued = false;
  std::optional<std::string> queued_id;
  Upload upload;
  std::string path;
  std::string name;
  SourceIdentity identity;
  std::optional<std::string> folder_id;
  bool archive = false;
  std::vector<Part> parts;
  std::string source_path;
  SourceIdentity source_identity;
  std::optional<std::string> wrapped_key;

  bool operator==(const Record&) const = default;

  // The id the record is filed under: the content id when there is one.
  const std::string& key() const { return upload.content_id ? *upload.content_id : upload.file_id; }
};

// A folder scan that was asked for and has not finished.
struct ScanIntent {
  std::string id;
  std::vector<std::string> paths;
  // The page's description of the destination, kept as compact JSON text
  // (object keys in ascending order); "null" when there is none.
  std::string target = "null";
  bool archive = false;

  bool operator==(const ScanIntent&) const = default;
};

// One input of queuing; read only.
struct QueuedUpload {
  std::string path;
  std::string name;
  std::optional<std::string> folder_id;
  bool archive = false;
  bool encrypted = false;

  bool operator==(const QueuedUpload&) const = default;
};

// Stores or replaces the record under id, or removes id when there is none.
struct Change {
  std::string id;
  std::optional<Record> record;

  bool operator==(const Change&) const = default;
};

// One line of the journal file: changes to one user's records.
struct Transaction {
  std::string user_id;
  std::vector<Change> changes;

  bool operator==(const Transaction&) const = default;
};

// The older single-file journal: user id -> record id -> record.
using LegacyJournal = std::map<std::string, std::map<std::string, Record>>;

// Writing: compact JSON, fields in their fixed order.
void append_json(std::string& out, const Record& record);
std::string encode_record(const Record& record);
// The size of encode_record(record), counted without writing it.
std::size_t encoded_size(const Record& record);
std::string encode_records(const std::vector<Record>& records);
std::string encode_scan_intent(const ScanIntent& intent);
std::string encode_scan_intents(const std::vector<ScanIntent>& intents);
// The transaction's compact JSON followed by one line feed.
std::string encode_line(const Transaction& line);

// Reading from text. A key given twice in a record is refused.
std::expected<Transaction, DecodeError> decode_line(std::string_view line);
// The same into line, whose changes keep their capacity from line to line
// (a journal's lines are read one after another into one buffer).
std::expected<void, DecodeError> decode_line_into(std::string_view text, Transaction& line);
std::expected<LegacyJournal, DecodeError> decode_legacy(std::string_view text);
std::expected<ScanIntent, DecodeError> decode_scan_intent_text(std::string_view text);
std::expected<Record, DecodeError> decode_record_text(std::string_view text);

// Reading command arguments already parsed by the command layer.
std::expected<Record, DecodeError> decode_record(const nlohmann::json& value);
std::expected<std::vector<Change>, DecodeError> decode_changes(const nlohmann::json& value);
std::expected<QueuedUpload, DecodeError> decode_queued_upload(const nlohmann::json& value);
std::expected<std::vector<QueuedUpload>, DecodeError> decode_queued_uploads(const nlohmann::json& value);
std::expected<VersionIntent, DecodeError> decode_version_intent(const nlohmann::json& value);
std::expected<ScanIntent, DecodeError> decode_scan_intent(const nlohmann::json& value);

}  // namespace velun_lib::upload_journal
