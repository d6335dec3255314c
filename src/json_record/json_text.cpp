#include "json_record/json_text.hpp"

#include <nlohmann/json.hpp>

namespace velun_lib::json_record::json_text {
namespace {

using json = nlohmann::json;

}  // namespace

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

std::size_t decimal_size(std::uint64_t value) {
  std::size_t size = 1;
  for (; value >= 10; value /= 10) ++size;
  return size;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c != '"' && c != '\\' && byte >= 0x20) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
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
        out += "\\u00";
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0f]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

}  // namespace velun_lib::json_record::json_text
