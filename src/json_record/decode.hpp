#pragma once
// Typed decoding over json_text::Node, shared by the journal's records and
// the upload source identity: a type is a table of fields read from an
// object (any key order) or from an array (table order, exact length).
// Decoding consumes the node: texts are moved out of it.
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

enum class Presence {
  Required,
  Optional,      // absent or null: left as it is (an absent text or object)
  OptionalFlag,  // absent: left false; null is an error
};

struct Field {
  std::string_view key;
  Presence presence;
  std::function<Result<void>(Node&)> read;
};

enum class Unknown { Refuse, Skip };

// Reads the fields of type_name from an object or an array. An object may
// name each field once; unknown keys are refused or skipped; a required key
// must be there. An array holds every field in table order.
Result<void> read_fields(Node& node, std::string_view type_name, Unknown unknown, std::span<const Field> fields);

// Reads into value the fields whose table make_fields(T&) gives, bound to it;
// a large value (a journal record) is filled where it will stay.
template <class T, class MakeFields>
Result<void> read_typed_into(T& value, Node& node, std::string_view type_name, Unknown unknown,
                             MakeFields make_fields) {
  const auto fields = make_fields(value);
  return read_fields(node, type_name, unknown, fields);
}

// Reads a T whose field table make_fields(T&) gives, bound to the new value.
template <class T, class MakeFields>
Result<T> read_typed(Node& node, std::string_view type_name, Unknown unknown, MakeFields make_fields) {
  T value;
  if (auto read = read_typed_into(value, node, type_name, unknown, make_fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return value;
}

Error invalid_type(const Node& node, std::string_view expected);

Result<std::string> read_string(Node& node);
Result<bool> read_bool(Node& node);
Result<std::uint64_t> read_u64(Node& node);
Result<std::uint32_t> read_u32(Node& node);

// Reads a JSON array element by element, each read_into(element node, T&)
// filling a default T in its place in the result; an element's error names
// its index.
template <class T, class ReadInto>
Result<std::vector<T>> read_array_into(Node& node, ReadInto read_into) {
  if (node.kind != Node::Kind::Array) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    if (auto read = read_into(node.items[i], out.emplace_back()); !read) {
      auto error = std::move(read.error());
      error.path =
          "[" + std::to_string(i) + "]" + (error.path.empty() || error.path.front() == '[' ? "" : ".") + error.path;
      return std::unexpected(std::move(error));
    }
  }
  return out;
}

// Reads a JSON array element by element with read_item(element node).
template <class T, class ReadItem>
Result<std::vector<T>> read_array(Node& node, ReadItem read_item) {
  return read_array_into<T>(node, [&read_item](Node& element, T& target) -> Result<void> {
    auto item = read_item(element);
    if (!item) return std::unexpected(std::move(item.error()));
    target = std::move(*item);
    return {};
  });
}

// Field readers that store into a target.
template <class T, class Read>
std::function<Result<void>(Node&)> into(T& target, Read read) {
  return [&target, read](Node& node) -> Result<void> {
    auto value = read(node);
    if (!value) return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
  };
}

inline auto text_into(std::string& target) { return into(target, read_string); }
inline auto text_into(std::optional<std::string>& target) { return into(target, read_string); }
inline auto flag_into(bool& target) { return into(target, read_bool); }

}  // namespace velun_lib::json_record::decode
