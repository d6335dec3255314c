#include "upload_journal/records.hpp"

#include <array>
#include <type_traits>
#include <nlohmann/json.hpp>

#include "json_record/json_record.hpp"

namespace velun_lib::upload_journal {
namespace {

namespace decode = json_record::decode;
namespace json_text = json_record::json_text;
using decode::Field;
using decode::Presence;
using decode::Result;
using decode::Unknown;
using decode::Value;
using json_text::Node;

constexpr auto Required = Presence::Required;
constexpr auto Optional = Presence::Optional;
constexpr auto OptionalFlag = Presence::OptionalFlag;

// ---- writing ----

// Emits the members of one object in the order they are added.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void text(std::string_view name, std::string_view value) { json_text::append_string(key(name), value); }
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  }
  void flag(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void number(std::string_view name, std::uint64_t value) { key(name) += std::to_string(value); }

 private:
  std::string& out_;
  bool first_ = true;
};

void append_json(std::string& out, const Part& part) {
  ObjectWriter object(out);
  object.number("partNumber", part.part_number);
  object.text("etag", part.etag);
}

void append_json(std::string& out, const Upload& upload) {
  ObjectWriter object(out);
  object.text("fileId", upload.file_id);
  object.optional_text("contentId", upload.content_id);
  object.text("method", upload.method);
  object.flag("encrypted", upload.encrypted);
  if (upload.part_size) object.number("partSize", *upload.part_size);
  if (upload.part_count) object.number("partCount", *upload.part_count);
}

void append_json(std::string& out, const VersionIntent& intent) {
  ObjectWriter object(out);
  object.text("fileId", intent.file_id);
  object.text("expectedCurrentVersionId", intent.expected_current_version_id);
  object.text("requestId", intent.request_id);
  object.optional_text("sourceVersionId", intent.source_version_id);
  object.flag("processingAllowed", intent.processing_allowed);
}

void append_json(std::string& out, const ScanIntent& intent) {
  ObjectWriter object(out);
  object.text("id", intent.id);
  std::string& paths = object.key("paths");
  paths += '[';
  for (std::size_t i = 0; i < intent.paths.size(); ++i) {
    if (i > 0) paths += ',';
    json_text::append_string(paths, intent.paths[i]);
  }
  paths += ']';
  object.key("target") += intent.target;
  object.flag("archive", intent.archive);
}

template <class T>
std::string encode_array(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    append_json(out, values[i]);
  }
  out += ']';
  return out;
}

// ---- reading ----

Result<Part> part_from(Value& value) {
  return decode::read_typed<Part>(value, "struct Part", Unknown::Refuse, [](Part& part) {
    return std::array<Field, 2>{{
        {"partNumber", Required, decode::into(part.part_number, decode::read_u32)},
        {"etag", Required, decode::text_into(part.etag)},
    }};
  });
}

Result<Upload> upload_from(Value& value) {
  return decode::read_typed<Upload>(value, "struct Upload", Unknown::Refuse, [](Upload& upload) {
    return std::array<Field, 6>{{
        {"fileId", Required, decode::text_into(upload.file_id)},
        {"contentId", Optional, decode::text_into(upload.content_id)},
        {"method", Required, decode::text_into(upload.method)},
        {"encrypted", Required, decode::flag_into(upload.encrypted)},
        {"partSize", Optional, decode::into(upload.part_size, decode::read_u64)},
        {"partCount", Optional, decode::into(upload.part_count, decode::read_u32)},
    }};
  });
}

Result<VersionIntent> version_intent_from(Value& value) {
  return decode::read_typed<VersionIntent>(value, "struct VersionIntent", Unknown::Refuse, [](VersionIntent& intent) {
    return std::array<Field, 5>{{
        {"fileId", Required, decode::text_into(intent.file_id)},
        {"expectedCurrentVersionId", Required, decode::text_into(intent.expected_current_version_id)},
        {"requestId", Required, decode::text_into(intent.request_id)},
        {"sourceVersionId", Optional, decode::text_into(intent.source_version_id)},
        {"processingAllowed", Required, decode::flag_into(intent.processing_allowed)},
    }};
  });
}

Result<std::vector<Part>> parts_from(Value& value) { return decode::read_array<Part>(value, part_from); }

Result<void> record_into(Value& value, Record& record) {
  return decode::read_typed_into(record, value, "struct Record", Unknown::Refuse, [](Record& record) {
    return std::array<Field, 14>{{
        {"versionIntent", Optional, decode::into(record.version_intent, version_intent_from)},
        {"ownedVersionSource", OptionalFlag, decode::flag_into(record.owned_version_source)},
        {"queued", OptionalFlag, decode::flag_into(record.queued)},
        {"queuedId", Optional, decode::text_into(record.queued_id)},
        {"upload", Required, decode::into(record.upload, upload_from)},
        {"path", Required, decode::text_into(record.path)},
        {"name", Required, decode::text_into(record.name)},
        {"identity", Required, decode::into(record.identity, SourceIdentity::decode)},
        {"folderId", Optional, decode::text_into(record.folder_id)},
        {"archive", Required, decode::flag_into(record.archive)},
        {"parts", Required, decode::into(record.parts, parts_from)},
        {"sourcePath", Required, decode::text_into(record.source_path)},
        {"sourceIdentity", Required, decode::into(record.source_identity, SourceIdentity::decode)},
        {"wrappedKey", Optional, decode::text_into(record.wrapped_key)},
    }};
  });
}

Result<Record> record_from(Value& value) {
  Record record;
  if (auto read = record_into(value, record); !read) return std::unexpected(std::move(read.error()));
  return record;
}

Result<std::vector<std::string>> texts_from(Value& value) {
  return decode::read_array<std::string>(value, decode::read_string);
}

Result<ScanIntent> scan_intent_from(Value& value) {
  return decode::read_typed<ScanIntent>(value, "struct ScanIntent", Unknown::Skip, [](ScanIntent& intent) {
    const auto read_target = [&intent](Value& value) -> Result<void> {
      intent.target = json_text::to_json(value.node()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return {};
    };
    return std::array<Field, 4>{{
        {"id", Required, decode::text_into(intent.id)},
        {"paths", Required, decode::into(intent.paths, texts_from)},
        {"target", Optional, read_target},
        {"archive", Required, decode::flag_into(intent.archive)},
    }};
  });
}

Result<QueuedUpload> queued_upload_from(Value& value) {
  return decode::read_typed<QueuedUpload>(value, "struct QueuedUpload", Unknown::Skip, [](QueuedUpload& input) {
    return std::array<Field, 5>{{
        {"path", Required, decode::text_into(input.path)},
        {"name", Required, decode::text_into(input.name)},
        {"folderId", Optional, decode::text_into(input.folder_id)},
        {"archive", Required, decode::flag_into(input.archive)},
        {"encrypted", Required, decode::flag_into(input.encrypted)},
    }};
  });
}

// A change is always the two-element array [record id, record or null]; it
// is read in place, so that a journal's records are not moved on the way.
constexpr std::string_view kChangeForm = "a change [record id, record or null]";

decode::Error change_length(std::size_t length) {
  return decode::Error{"invalid length " + std::to_string(length) + ", expected " + std::string(kChangeForm), {}};
}

Result<void> change_element_into(Value& element, std::size_t index, Change& change) {
  if (index == 0) {
    auto id = decode::read_string(element);
    if (!id) return std::unexpected(std::move(id.error()));
    change.id = std::move(*id);
    return {};
  }
  if (element.is_null()) {
    if (json_text::Cursor* text = element.text(); text && !text->skip_value()) {
      return std::unexpected(decode::text_failed());
    }
    return {};
  }
  if (auto record = record_into(element, change.record.emplace()); !record) {
    record.error().path = "[1]" + (record.error().path.empty() ? "" : "." + record.error().path);
    return std::unexpected(std::move(record.error()));
  }
  return {};
}

// From a text, element by element; the length is known at the end.
Result<void> change_from_text(json_text::Cursor& text, Change& change) {
  text.enter_array();
  std::size_t length = 0;
  for (; text.next_item(); ++length) {
    if (length >= 2) {
      if (!text.skip_value()) return std::unexpected(decode::text_failed());
      continue;
    }
    Value element(text);
    if (auto read = change_element_into(element, length, change); !read) return read;
  }
  if (text.failed()) return std::unexpected(decode::text_failed());
  if (length != 2) return std::unexpected(change_length(length));
  return {};
}

Result<void> change_into(Value& value, Change& change) {
  if (json_text::Cursor* text = value.text(); text && text->peek() == json_text::Cursor::Next::Array) {
    return change_from_text(*text, change);
  }
  Node& node = value.node();
  if (node.kind != Node::Kind::Array) return std::unexpected(decode::invalid_type(node, kChangeForm));
  if (node.items.size() != 2) return std::unexpected(change_length(node.items.size()));
  for (std::size_t i = 0; i < 2; ++i) {
    Value element(node.items[i]);
    if (auto read = change_element_into(element, i, change); !read) return read;
  }
  return {};
}

Result<std::vector<Change>> changes_from(Value& value) { return decode::read_array_into<Change>(value, change_into); }

Result<void> transaction_into(Value& value, Transaction& line) {
  return decode::read_typed_into(line, value, "struct Transaction", Unknown::Skip, [](Transaction& line) {
    const auto read_changes = [&line](Value& changes) {
      return decode::fill_array(changes, line.changes, change_into);
    };
    return std::array<Field, 2>{{
        {"user_id", Required, decode::text_into(line.user_id)},
        {"changes", Required, read_changes},
    }};
  });
}

Result<Transaction> transaction_from(Value& value) {
  Transaction line;
  if (auto read = transaction_into(value, line); !read) return std::unexpected(std::move(read.error()));
  return line;
}

// The older journal: of a user id or a record id given twice the last counts.
Result<LegacyJournal> legacy_from(Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(decode::invalid_type(node, "a map"));
  LegacyJournal journal;
  for (auto& user : node.members) {
    if (user.value.kind != Node::Kind::Object) {
      auto error = decode::invalid_type(user.value, "a map");
      error.path = user.key;
      return std::unexpected(std::move(error));
    }
    std::map<std::string, Record> records;
    for (auto& entry : user.value.members) {
      Value value(entry.value);
      auto record = record_from(value);
      if (!record) {
        record.error().path =
            user.key + "." + entry.key + (record.error().path.empty() ? "" : "." + record.error().path);
        return std::unexpected(std::move(record.error()));
      }
      records.insert_or_assign(entry.key, std::move(*record));
    }
    journal.insert_or_assign(user.key, std::move(records));
  }
  return journal;
}

template <class T>
std::expected<T, DecodeError> finish(Result<T> result) {
  if (!result) return std::unexpected(DecodeError{result.error().text()});
  return std::move(*result);
}

// Decodes straight from the text; the text's own error wins, so a damaged
// text is reported as such wherever the decoder stopped in it.
template <class T, class From>
std::expected<T, DecodeError> from_text(std::string_view text, From from) {
  json_text::Cursor cursor(text);
  Value value(cursor);
  auto result = from(value);
  if (cursor.failed()) return std::unexpected(DecodeError{cursor.error()});
  if (!result) return std::unexpected(DecodeError{result.error().text()});
  if (!cursor.finish()) return std::unexpected(DecodeError{cursor.error()});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

template <class T, class From>
std::expected<T, DecodeError> from_value(const nlohmann::json& json_value, From from) {
  auto node = json_text::from_json(json_value);
  Value value(node);
  return finish<T>(from(value));
}

}  // namespace

void append_json(std::string& out, const Record& record) {
  ObjectWriter object(out);
  if (record.version_intent) append_json(object.key("versionIntent"), *record.version_intent);
  if (record.owned_version_source) object.flag("ownedVersionSource", true);
  if (record.queued) object.flag("queued", true);
  object.optional_text("queuedId", record.queued_id);
  append_json(object.key("upload"), record.upload);
  object.text("path", record.path);
  object.text("name", record.name);
  record.identity.append_json(object.key("identity"));
  object.optional_text("folderId", record.folder_id);
  object.flag("archive", record.archive);
  object.key("parts") += encode_array(record.parts);
  object.text("sourcePath", record.source_path);
  record.source_identity.append_json(object.key("sourceIdentity"));
  object.optional_text("wrappedKey", record.wrapped_key);
}

namespace {

// What ObjectWriter adds for a member whose value takes value_size bytes:
// its separator, quoted name and colon.
class SizeCounter {
 public:
  void member(std::string_view name, std::size_t value_size) {
    size_ += (members_++ > 0 ? 1 : 0) + name.size() + 3 + value_size;
  }
  void text(std::string_view name, std::string_view value) { member(name, json_text::string_size(value)); }
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, *value);
  }
  void flag(std::string_view name, bool value) { member(name, value ? 4 : 5); }
  void number(std::string_view name, std::uint64_t value) { member(name, json_text::decimal_size(value)); }
  // The object's size with its braces.
  std::size_t size() const { return size_ + 2; }

 private:
  std::size_t size_ = 0;
  std::size_t members_ = 0;
};

std::size_t json_size(const Upload& upload) {
  SizeCounter object;
  object.text("fileId", upload.file_id);
  object.optional_text("contentId", upload.content_id);
  object.text("method", upload.method);
  object.flag("encrypted", upload.encrypted);
  if (upload.part_size) object.number("partSize", *upload.part_size);
  if (upload.part_count) object.number("partCount", *upload.part_count);
  return object.size();
}

std::size_t json_size(const VersionIntent& intent) {
  SizeCounter object;
  object.text("fileId", intent.file_id);
  object.text("expectedCurrentVersionId", intent.expected_current_version_id);
  object.text("requestId", intent.request_id);
  object.optional_text("sourceVersionId", intent.source_version_id);
  object.flag("processingAllowed", intent.processing_allowed);
  return object.size();
}

std::size_t json_size(const std::vector<Part>& parts) {
  std::size_t size = 2 + (parts.empty() ? 0 : parts.size() - 1);
  for (const auto& part : parts) {
    SizeCounter object;
    object.number("partNumber", part.part_number);
    object.text("etag", part.etag);
    size += object.size();
  }
  return size;
}

}  // namespace

std::size_t encoded_size(const Record& record) {
  SizeCounter object;
  if (record.version_intent) object.member("versionIntent", json_size(*record.version_intent));
  if (record.owned_version_source) object.flag("ownedVersionSource", true);
  if (record.queued) object.flag("queued", true);
  object.optional_text("queuedId", record.queued_id);
  object.member("upload", json_size(record.upload));
  object.text("path", record.path);
  object.text("name", record.name);
  object.member("identity", record.identity.json_size());
  object.optional_text("folderId", record.folder_id);
  object.flag("archive", record.archive);
  object.member("parts", json_size(record.parts));
  object.text("sourcePath", record.source_path);
  object.member("sourceIdentity", record.source_identity.json_size());
  object.optional_text("wrappedKey", record.wrapped_key);
  return object.size();
}

std::string encode_record(const Record& record) {
  std::string out;
  append_json(out, record);
  return out;
}

std::string encode_records(const std::vector<Record>& records) { return encode_array(records); }

std::string encode_scan_intent(const ScanIntent& intent) {
  std::string out;
  append_json(out, intent);
  return out;
}

std::string encode_scan_intents(const std::vector<ScanIntent>& intents) { return encode_array(intents); }

std::string encode_line(const Transaction& line) {
  std::string out;
  {
    ObjectWriter object(out);
    object.text("user_id", line.user_id);
    std::string& changes = object.key("changes");
    changes += '[';
    for (std::size_t i = 0; i < line.changes.size(); ++i) {
      if (i > 0) changes += ',';
      changes += '[';
      json_text::append_string(changes, line.changes[i].id);
      changes += ',';
      if (line.changes[i].record) {
        append_json(changes, *line.changes[i].record);
      } else {
        changes += "null";
      }
      changes += ']';
    }
    changes += ']';
  }
  out += '\n';
  return out;
}

std::expected<Transaction, DecodeError> decode_line(std::string_view line) {
  return from_text<Transaction>(line, transaction_from);
}

// The older journal keeps the last of a key given twice, so it is read as
// a tree.
std::expected<void, DecodeError> decode_line_into(std::string_view text, Transaction& line) {
  line.user_id.clear();
  return from_text<void>(text, [&line](Value& value) { return transaction_into(value, line); });
}

std::expected<LegacyJournal, DecodeError> decode_legacy(std::string_view text) {
  auto node = json_text::parse(text);
  if (!node) return std::unexpected(DecodeError{std::move(node.error())});
  return finish<LegacyJournal>(legacy_from(*node));
}

std::expected<ScanIntent, DecodeError> decode_scan_intent_text(std::string_view text) {
  return from_text<ScanIntent>(text, scan_intent_from);
}

std::expected<Record, DecodeError> decode_record_text(std::string_view text) {
  return from_text<Record>(text, record_from);
}

std::expected<Record, DecodeError> decode_record(const nlohmann::json& value) {
  return from_value<Record>(value, record_from);
}

std::expected<std::vector<Change>, DecodeError> decode_changes(const nlohmann::json& value) {
  return from_value<std::vector<Change>>(value, changes_from);
}

std::expected<QueuedUpload, DecodeError> decode_queued_upload(const nlohmann::json& value) {
  return from_value<QueuedUpload>(value, queued_upload_from);
}

std::expected<std::vector<QueuedUpload>, DecodeError> decode_queued_uploads(const nlohmann::json& value) {
  return from_value<std::vector<QueuedUpload>>(
      value, [](Value& items) { return decode::read_array<QueuedUpload>(items, queued_upload_from); });
}

std::expected<VersionIntent, DecodeError> decode_version_intent(const nlohmann::json& value) {
  return from_value<VersionIntent>(value, version_intent_from);
}

std::expected<ScanIntent, DecodeError> decode_scan_intent(const nlohmann::json& value) {
  return from_value<ScanIntent>(value, scan_intent_from);
}

}  // namespace velun_lib::upload_journal
