#include "json_record/decode.hpp"

#include <array>
#include <limits>

namespace velun_lib::json_record::decode {
namespace {

Error with_key(Error error, std::string_view key) {
  std::string path(key);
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

Result<void> read_object(Node& node, Unknown unknown, std::span<const Field> fields) {
  Seen seen(fields.size());
  for (auto& member : node.members) {
    std::size_t index = 0;
    while (index < fields.size() && fields[index].key != member.key) ++index;
    if (index == fields.size()) {
      if (unknown == Unknown::Refuse) return std::unexpected(Error{"unknown field `" + member.key + "`", {}});
      continue;
    }
    if (seen[index]) return std::unexpected(Error{"duplicate field `" + member.key + "`", {}});
    seen.set(index);
    const Field& field = fields[index];
    if (field.presence == Presence::Optional && member.value.kind == Node::Kind::Null) continue;
    if (auto read = field.read(member.value); !read)
      return std::unexpected(with_key(std::move(read.error()), field.key));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required) {
      return std::unexpected(Error{"missing field `" + std::string(fields[i].key) + "`", {}});
    }
  }
  return {};
}

Result<void> read_sequence(Node& node, std::string_view type_name, std::span<const Field> fields) {
  if (node.items.size() != fields.size()) {
    return std::unexpected(Error{"invalid length " + std::to_string(node.items.size()) + ", expected " +
                                     std::string(type_name) + " with " + std::to_string(fields.size()) + " elements",
                                 {}});
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Node& value = node.items[i];
    if (fields[i].presence == Presence::Optional && value.kind == Node::Kind::Null) continue;
    if (auto read = fields[i].read(value); !read)
      return std::unexpected(with_key(std::move(read.error()), fields[i].key));
  }
  return {};
}

}  // namespace

Error invalid_type(const Node& node, std::string_view expected) {
  return Error{"invalid type: " + json_text::describe(node) + ", expected " + std::string(expected), {}};
}

Result<void> read_fields(Node& node, std::string_view type_name, Unknown unknown, std::span<const Field> fields) {
  if (node.kind == Node::Kind::Object) return read_object(node, unknown, fields);
  if (node.kind == Node::Kind::Array) return read_sequence(node, type_name, fields);
  return std::unexpected(invalid_type(node, type_name));
}

Result<std::string> read_string(Node& node) {
  if (node.kind != Node::Kind::String) return std::unexpected(invalid_type(node, "a string"));
  return std::move(node.text);
}

Result<bool> read_bool(Node& node) {
  if (node.kind != Node::Kind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

Result<std::uint64_t> read_u64(Node& node) {
  if (node.kind == Node::Kind::Unsigned) return node.unsigned_value;
  if (node.kind == Node::Kind::Negative) {
    return std::unexpected(Error{"invalid value: " + json_text::describe(node) + ", expected u64", {}});
  }
  return std::unexpected(invalid_type(node, "u64"));
}

Result<std::uint32_t> read_u32(Node& node) {
  if (node.kind == Node::Kind::Unsigned && node.unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(node.unsigned_value);
  }
  if (node.kind == Node::Kind::Unsigned || node.kind == Node::Kind::Negative) {
    return std::unexpected(Error{"invalid value: " + json_text::describe(node) + ", expected u32", {}});
  }
  return std::unexpected(invalid_type(node, "u32"));
}

}  // namespace velun_lib::json_record::decode
