#include "json_record/json_text.hpp"

#include <nlohmann/json.hpp>

namespace velun_lib::json_record::json_text {
namespace {

using json = nlohmann::json;

// Builds a Node from the reader's events. Only the innermost open container
// is ever appended to, so the pointers on the stack stay valid.
class TreeBuilder {
 public:
  bool null() { return add(Node{}); }
  bool boolean(bool value) { return add(Node{.kind = Node::Kind::Bool, .boolean = value}); }
  bool number_integer(json::number_integer_t value) {
    // The reader reports a number as signed only when it has a minus sign.
    if (value >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(value));
    return add(Node{.kind = Node::Kind::Negative, .negative_value = value});
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return add(Node{.kind = Node::Kind::Unsigned, .unsigned_value = value});
  }
  bool number_float(json::number_float_t, const json::string_t& spelling) {
    return add(Node{.kind = Node::Kind::Float, .text = spelling});
  }
  bool string(json::string_t& value) { return add(Node{.kind = Node::Kind::String, .text = std::move(value)}); }
  bool binary(json::binary_t&) { return false; }  // never produced by the text reader
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool key(json::string_t& value) {
    key_ = std::move(value);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (const auto end = error_.find("] "); error_.starts_with("[json.exception.") && end != std::string::npos) {
      error_.erase(0, end + 2);
    }
    return false;
  }

  std::string& error() { return error_; }
  Node& root() { return root_; }

 private:
  bool add(Node node) {
    place(std::move(node));
    return true;
  }
  // Puts node into the innermost open container (or makes it the root).
  Node* place(Node node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::Array) {
      parent.items.push_back(std::move(node));
      return &parent.items.back();
    }
    parent.members.push_back(Member{std::move(key_), std::move(node)});
    return &parent.members.back().value;
  }
  bool open(Node::Kind kind) {
    Node* node = place(Node{.kind = kind});
    // Room for a typical record object or change pair, so that most
    // containers are allocated once.
    if (kind == Node::Kind::Object) {
      node->members.reserve(8);
    } else {
      node->items.reserve(2);
    }
    stack_.push_back(node);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Node root_;
  std::vector<Node*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::expected<Node, std::string> parse(std::string_view text) {
  TreeBuilder builder;
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  if (!ok) {
    if (builder.error().empty()) builder.error() = "invalid JSON";
    return std::unexpected(std::move(builder.error()));
  }
  return std::move(builder.root());
}

Node from_json(const nlohmann::json& value) {
  Node node;
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      break;
    case json::value_t::boolean:
      node.kind = Node::Kind::Bool;
      node.boolean = value.get<bool>();
      break;
    case json::value_t::number_unsigned:
      node.kind = Node::Kind::Unsigned;
      node.unsigned_value = value.get<std::uint64_t>();
      break;
    case json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      if (number >= 0) {
        node.kind = Node::Kind::Unsigned;
        node.unsigned_value = static_cast<std::uint64_t>(number);
      } else {
        node.kind = Node::Kind::Negative;
        node.negative_value = number;
      }
      break;
    }
    case json::value_t::number_float:
      node.kind = Node::Kind::Float;
      node.text = value.dump();
      break;
    case json::value_t::string:
      node.kind = Node::Kind::String;
      node.text = value.get_ref<const std::string&>();
      break;
    case json::value_t::array:
    case json::value_t::binary:
      node.kind = Node::Kind::Array;
      if (value.is_binary()) {
        for (const auto byte : value.get_binary()) node.items.push_back(from_json(json(byte)));
      } else {
        for (const auto& item : value) node.items.push_back(from_json(item));
      }
      break;
    case json::value_t::object:
      node.kind = Node::Kind::Object;
      for (const auto& [key, item] : value.items()) node.members.push_back(Member{key, from_json(item)});
      break;
  }
  return node;
}

nlohmann::json to_json(const Node& value) {
  switch (value.kind) {
    case Node::Kind::Null:
      return nullptr;
    case Node::Kind::Bool:
      return value.boolean;
    case Node::Kind::Unsigned:
      return value.unsigned_value;
    case Node::Kind::Negative:
      return value.negative_value;
    case Node::Kind::Float:
      return json::parse(value.text, nullptr, false);
    case Node::Kind::String:
      return value.text;
    case Node::Kind::Array: {
      json out = json::array();
      for (const auto& item : value.items) out.push_back(to_json(item));
      return out;
    }
    case Node::Kind::Object: {
      json out = json::object();
      for (const auto& member : value.members) out[member.key] = to_json(member.value);
      return out;
    }
  }
  return nullptr;
}

std::string describe(const Node& value) {
  switch (value.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Unsigned:
      return "integer `" + std::to_string(value.unsigned_value) + "`";
    case Node::Kind::Negative:
      return "integer `" + std::to_string(value.negative_value) + "`";
    case Node::Kind::Float:
      return "floating point `" + value.text + "`";
    case Node::Kind::String: {
      std::string out = "string ";
      append_string(out, value.text);
      return out;
    }
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

std::size_t string_size(std::string_view text) {
  std::size_t size = 2;
  for (const char c : text) {
    switch (c) {
      case '"':
      case '\\':
      case '\b':
      case '\f':
      case '\n':
      case '\r':
      case '\t':
        size += 2;
        break;
      default:
        size += static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
    }
  }
  return size;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0x0f]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace velun_lib::json_record::json_text
