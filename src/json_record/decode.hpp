#pragma once
// Typed decoding shared by the journal's records and the upload source
// identity: a type is a table of fields read from an object (any key order)
// or from an array (table order, exact length). The value decoded is a node
// of a tree (a parsed command argument) or the next value of a text read in
// place by a json_text::Cursor (a journal line), with the same rules and
// messages either way. Decoding consumes a node: texts are moved out of it.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_record/json_text.hpp"

namespace velun_lib::json_record::decode {

using json_text::Node;

// A decoding failure and where it happened ("upload.partSize", "parts[2]").
struct Error {
  std::string message;
  std::string path;

  std::string text() const { return path.empty() ? message : message + " at " + path; }
};

template <class T>
using Result = std::expected<T, Error>;

// One value to decode: a node, or the next value of a text. A decoder asks
// what it is and reads it once; a text that fails leaves its cursor failed,
// and the text's error is then the one to report (see from_text).
class Value {
 public:
  explicit Value(Node& node) : node_(&node) {}
  explicit Value(json_text::Cursor& text) : text_(&text) {}
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  // The cursor when the value is still unread text, else null.
  json_text::Cursor* text() { return node_ ? nullptr : text_; }
  bool is_null();
  // The value whole as a node: the node itself, or read from the text now
  // (a Null node when the text fails).
  Node& node();

 private:
  Node* node_ = nullptr;
  json_text::Cursor* text_ = nullptr;
  Node read_;
};

enum class Presence {
  Required,
  Optional,      // absent or null: left as it is (an absent text or object)
  OptionalFlag,  // absent: left false; null is an error
};

struct Field {
  std::string_view key;
  Presence presence;
  std::function<Result<void>(Value&)> read;
};

enum class Unknown { Refuse, Skip };

// Reads the fields of type_name from an object or an array. An object may
// name each field once; unknown keys are refused or skipped; a required key
// must be there. An array holds every field in table order.
Result<void> read_fields(Value& value, std::string_view type_name, Unknown unknown, std::span<const Field> fields);

// Reads into value the fields whose table make_fields(T&) gives, bound to it;
// a large value (a journal record) is filled where it will stay.
template <class T, class MakeFields>
Result<void> read_typed_into(T& target, Value& value, std::string_view type_name, Unknown unknown,
                             MakeFields make_fields) {
  const auto fields = make_fields(target);
  return read_fields(value, type_name, unknown, fields);
}

// Reads a T whose field table make_fields(T&) gives, bound to the new value.
template <class T, class MakeFields>
Result<T> read_typed(Value& value, std::string_view type_name, Unknown unknown, MakeFields make_fields) {
  T target;
  if (auto read = read_typed_into(target, value, type_name, unknown, make_fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return target;
}

Error invalid_type(const Node& node, std::string_view expected);
// The error of a text that failed; the caller reports the text's own error.
Error text_failed();

Result<std::string> read_string(Value& value);
Result<bool> read_bool(Value& value);
Result<std::uint64_t> read_u64(Value& value);
Result<std::uint32_t> read_u32(Value& value);

// An element's error names its index.
Error at_index(Error error, std::size_t index);

// Reads a JSON array element by element into out (emptied first, its
// capacity kept), each read_into(element, T&) filling a default T in its
// place; an element's error names its index.
template <class T, class ReadInto>
Result<void> fill_array(Value& value, std::vector<T>& out, ReadInto read_into) {
  out.clear();
  if (json_text::Cursor* text = value.text(); text && text->peek() == json_text::Cursor::Next::Array) {
    text->enter_array();
    for (std::size_t i = 0; text->next_item(); ++i) {
      Value element(*text);
      if (auto read = read_into(element, out.emplace_back()); !read) return std::unexpected(at_index(read.error(), i));
    }
    if (text->failed()) return std::unexpected(text_failed());
    return {};
  }
  Node& node = value.node();
  if (node.kind != Node::Kind::Array) return std::unexpected(invalid_type(node, "a sequence"));
  out.reserve(node.items.size());
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    Value element(node.items[i]);
    if (auto read = read_into(element, out.emplace_back()); !read) return std::unexpected(at_index(read.error(), i));
  }
  return {};
}

// The same into a new vector.
template <class T, class ReadInto>
Result<std::vector<T>> read_array_into(Value& value, ReadInto read_into) {
  std::vector<T> out;
  if (auto read = fill_array(value, out, read_into); !read) return std::unexpected(std::move(read.error()));
  return out;
}

// Reads a JSON array element by element with read_item(element node).
template <class T, class ReadItem>
Result<std::vector<T>> read_array(Value& value, ReadItem read_item) {
  return read_array_into<T>(value, [&read_item](Value& element, T& target) -> Result<void> {
    auto item = read_item(element);
    if (!item) return std::unexpected(std::move(item.error()));
    target = std::move(*item);
    return {};
  });
}

// Field readers that store into a target.
template <class T, class Read>
std::function<Result<void>(Value&)> into(T& target, Read read) {
  return [&target, read](Value& value) -> Result<void> {
    auto read_value = read(value);
    if (!read_value) return std::unexpected(std::move(read_value.error()));
    target = std::move(*read_value);
    return {};
  };
}

inline auto text_into(std::string& target) { return into(target, read_string); }
inline auto text_into(std::optional<std::string>& target) { return into(target, read_string); }
inline auto flag_into(bool& target) { return into(target, read_bool); }

}  // namespace velun_lib::json_record::decode
