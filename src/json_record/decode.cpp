/*
 * Turns one JSON value into typed data by matching it against a table of fields, each with a key,
 * a presence rule and a reader. read_fields picks the route: an object still in text is streamed
 * member by member from the cursor, and anything else is first taken as a node. Both object routes
 * go through read_member, so they share the rules on unknown, duplicate and null members, and then
 * check for required fields that never came. Errors start with an empty or inner path, and each
 * enclosing level puts its key or index in front on the way out.
 */
#include "json_record/decode.hpp"

#include <array>
#include <limits>

namespace velun_lib::json_record::decode {
namespace {

Error with_key(Error error, std::string_view key) {
  std::string path(key);
  // A dot joins two keys, but an index attaches directly: key "upload" before "partSize" gives
  // "upload.partSize", and "parts" before "[2]" gives "parts[2]".
  if (!error.path.empty()) path += (error.path.front() == '[' ? "" : ".") + error.path;
  error.path = std::move(path);
  return error;
}

// Which fields of a table an object named; a record's tables are small, so
// this lives on the stack (objects are read once per record at every open).
class Seen {
 public:
  explicit Seen(std::size_t fields) {
    if (fields > kInline) spilled_.resize(fields, false);
  }
  // An empty spilled_ means the inline array is in use: 32 fields stay inline, 33 go to the
  // vector.
  bool operator[](std::size_t i) const { return spilled_.empty() ? inline_[i] : static_cast<bool>(spilled_[i]); }
  void set(std::size_t i) {
    if (spilled_.empty()) {
      inline_[i] = true;
    } else {
      spilled_[i] = true;
    }
  }

 private:
  static constexpr std::size_t kInline = 32;
  std::array<bool, kInline> inline_{};
  std::vector<bool> spilled_;
};

// Where a field of the table is, by key.
std::size_t index_of(std::span<const Field> fields, std::string_view key) {
  // An unknown key runs to the end, so the result equals fields.size() and must be tested before
  // it is used as an index.
  std::size_t index = 0;
  while (index < fields.size() && fields[index].key != key) ++index;
  return index;
}

Result<void> missing_required(const Seen& seen, std::span<const Field> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required) {
      return std::unexpected(Error{"missing field `" + std::string(fields[i].key) + "`", {}});
    }
  }
  return {};
}

// One member of an object: its field found and read (or the member skipped).
// skip drops the member's value where the table has no field for it.
template <class Skip, class IsNull, class Read>
Result<void> read_member(std::string_view key, Seen& seen, Unknown unknown, std::span<const Field> fields, Skip skip,
                         IsNull is_null, Read read) {
  const std::size_t index = index_of(fields, key);
  if (index == fields.size()) {
    if (unknown == Unknown::Refuse) return std::unexpected(Error{"unknown field `" + std::string(key) + "`", {}});
    if (!skip()) return std::unexpected(text_failed());
    return {};
  }
  // Marked before the null test below, so a null counts as a mention: {"a":null,"a":1} is a
  // duplicate. Unknown keys are not tracked and may repeat under Unknown::Skip.
  if (seen[index]) return std::unexpected(Error{"duplicate field `" + std::string(key) + "`", {}});
  seen.set(index);
  const Field& field = fields[index];
  // The null must still be consumed, or the cursor would stand on it when the next member is
  // sought. A null for any other presence goes to the field's reader.
  if (field.presence == Presence::Optional && is_null()) {
    if (!skip()) return std::unexpected(text_failed());
    return {};
  }
  if (auto done = read(field); !done) return std::unexpected(with_key(std::move(done.error()), field.key));
  return {};
}

Result<void> read_object(Node& node, Unknown unknown, std::span<const Field> fields) {
  Seen seen(fields.size());
  for (auto& member : node.members) {
    auto done = read_member(
        member.key, seen, unknown, fields, [] { return true; },
        [&] { return member.value.kind == Node::Kind::Null; },
        [&](const Field& field) {
          Value value(member.value);
          return field.read(value);
        });
    if (!done) return done;
  }
  return missing_required(seen, fields);
}

// The same, the object's members read from the text as they come.
Result<void> read_object(json_text::Cursor& text, Unknown unknown, std::span<const Field> fields) {
  Seen seen(fields.size());
  text.enter_object();
  std::string_view key;
  // Holds a key that has escapes or non-ASCII bytes; key then points into it, so it must outlive
  // each pass of the loop.
  std::string scratch;
  while (text.next_member(key, scratch)) {
    auto done = read_member(
        key, seen, unknown, fields, [&] { return text.skip_value(); },
        [&] { return text.peek() == json_text::Cursor::Next::Null; },
        [&](const Field& field) {
          Value value(text);
          return field.read(value);
        });
    if (!done) return done;
  }
  // next_member returns false both at the closing brace and on a failure. Testing the failure
  // first keeps a truncated text from being reported as a missing field.
  if (text.failed()) return std::unexpected(text_failed());
  return missing_required(seen, fields);
}

Result<void> read_sequence(Node& node, std::string_view type_name, std::span<const Field> fields) {
  // Position alone ties an item to its field, so even an Optional field needs its place, filled
  // with null when it has no value.
  if (node.items.size() != fields.size()) {
    return std::unexpected(Error{"invalid length " + std::to_string(node.items.size()) + ", expected " +
                                     std::string(type_name) + " with " + std::to_string(fields.size()) + " elements",
                                 {}});
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Node& item = node.items[i];
    if (fields[i].presence == Presence::Optional && item.kind == Node::Kind::Null) continue;
    Value value(item);
    if (auto read = fields[i].read(value); !read)
      return std::unexpected(with_key(std::move(read.error()), fields[i].key));
  }
  return {};
}

}  // namespace

bool Value::is_null() {
  if (node_) return node_->kind == Node::Kind::Null;
  return text_->peek() == json_text::Cursor::Next::Null;
}

Node& Value::node() {
  if (node_) return *node_;
  // A failed text leaves a Null node; its error is reported instead.
  if (!text_->read_value(read_)) read_ = Node{};
  // From here text() gives null, so later reads use this node, and a second call doesn't take
  // another value from the cursor.
  node_ = &read_;
  return read_;
}

Error invalid_type(const Node& node, std::string_view expected) {
  return Error{"invalid type: " + json_text::describe(node) + ", expected " + std::string(expected), {}};
}

Error text_failed() { return Error{"the text is not JSON", {}}; }

Error at_index(Error error, std::size_t index) {
  // Index 2 before "size" gives "[2].size"; index 1 before "[0]" gives "[1][0]".
  error.path =
      "[" + std::to_string(index) + "]" + (error.path.empty() || error.path.front() == '[' ? "" : ".") + error.path;
  return error;
}

Result<void> read_fields(Value& value, std::string_view type_name, Unknown unknown, std::span<const Field> fields) {
  // A record's usual form, an object in a text, is read without a tree;
  // the array form and every wrong kind of value go through the node.
  if (json_text::Cursor* text = value.text(); text && text->peek() == json_text::Cursor::Next::Object) {
    return read_object(*text, unknown, fields);
  }
  Node& node = value.node();
  if (node.kind == Node::Kind::Object) return read_object(node, unknown, fields);
  if (node.kind == Node::Kind::Array) return read_sequence(node, type_name, fields);
  return std::unexpected(invalid_type(node, type_name));
}

Result<std::string> read_string(Value& value) {
  if (json_text::Cursor* text = value.text(); text && text->peek() == json_text::Cursor::Next::String) {
    std::string out;
    if (!text->read_string(out)) return std::unexpected(text_failed());
    return out;
  }
  Node& node = value.node();
  if (node.kind != Node::Kind::String) return std::unexpected(invalid_type(node, "a string"));
  // Moves the text out of the node, so a node's string can be read only once.
  return std::move(node.text);
}

Result<bool> read_bool(Value& value) {
  Node& node = value.node();
  if (node.kind != Node::Kind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

Result<std::uint64_t> read_u64(Value& value) {
  Node& node = value.node();
  // The reader stores "-0" as Unsigned, so it passes. 1.0, 1e3 and integers above the 64-bit range
  // are Float and end as an invalid type.
  if (node.kind == Node::Kind::Unsigned) return node.unsigned_value;
  if (node.kind == Node::Kind::Negative) {
    return std::unexpected(Error{"invalid value: " + json_text::describe(node) + ", expected u64", {}});
  }
  return std::unexpected(invalid_type(node, "u64"));
}

Result<std::uint32_t> read_u32(Value& value) {
  Node& node = value.node();
  // The range is tested before the cast, which would otherwise turn 4294967296 into 0.
  if (node.kind == Node::Kind::Unsigned && node.unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(node.unsigned_value);
  }
  if (node.kind == Node::Kind::Unsigned || node.kind == Node::Kind::Negative) {
    return std::unexpected(Error{"invalid value: " + json_text::describe(node) + ", expected u32", {}});
  }
  return std::unexpected(invalid_type(node, "u32"));
}

}  // namespace velun_lib::json_record::decode
