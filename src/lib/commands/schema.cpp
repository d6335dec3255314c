#include "lib/commands/schema.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <string_view>

namespace velun_lib::commands::schema {
namespace {

using nlohmann::json;

constexpr std::string_view channel_prefix = "__CHANNEL__:";

using Result = std::expected<void, std::string>;

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    default:
      return "a value";
  }
}

std::string expected_of(const Type& type) {
  switch (type.kind) {
    case Kind::Text:
      return "a string";
    case Kind::Integer:
      return "an integer from 0 to 18446744073709551615";
    case Kind::SmallInteger:
      return "an integer from 0 to 255";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Number:
      return "a number";
    case Kind::Any:
      return "any value";
    case Kind::Channel:
      return "a channel text \"__CHANNEL__:<id>\"";
    case Kind::TextMap:
      return "a map of strings";
    case Kind::List:
      return "a sequence";
    case Kind::Tuple:
      return "a sequence of " + std::to_string(type.fields.size()) + " elements";
    case Kind::Record:
      return "struct " + type.name;
    case Kind::Choice:
      break;
  }
  std::string out = "one of";
  for (std::size_t i = 0; i < type.values.size(); ++i) out += (i ? ", `" : " `") + type.values[i] + "`";
  return out;
}

std::unexpected<std::string> invalid_type(const json& value, const Type& type) {
  return std::unexpected("invalid type: " + describe(value) + ", expected " + expected_of(type));
}

std::unexpected<std::string> invalid_value(const json& value, const Type& type) {
  return std::unexpected("invalid value: " + describe(value) + ", expected " + expected_of(type));
}

Result check_integer(const Type& type, const json& value, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > max) return invalid_value(value, type);
    return {};
  }
  if (value.is_number_integer()) return invalid_value(value, type);  // negative
  return invalid_type(value, type);
}

Result check_choice(const Type& type, const json& value) {
  std::string chosen;
  if (value.is_string()) {
    chosen = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    chosen = value.begin().key();  // the one-key form {"value": null}
  } else {
    return invalid_type(value, type);
  }
  for (const auto& allowed : type.values) {
    if (allowed == chosen) return {};
  }
  return std::unexpected("unknown variant `" + chosen + "`, " + expected_of(type).replace(0, 6, "expected one of"));
}

Result check_element(const Field& field, const json& value) {
  if (value.is_null() && field.need == Need::Optional) return {};
  return check(*field.type, value);
}

std::string known_keys(const std::vector<Field>& fields, std::string_view tag) {
  std::string out;
  if (!tag.empty()) out = "`" + std::string(tag) + "`";
  for (const auto& field : fields) out += (out.empty() ? "`" : ", `") + field.key + "`";
  return out;
}

Result check_object_fields(const std::vector<Field>& fields, const json& value, bool strict, std::string_view tag) {
  if (strict) {
    for (const auto& [key, member] : value.items()) {
      if (key == tag) continue;
      bool known = false;
      for (const auto& field : fields) known = known || field.key == key;
      if (!known) return std::unexpected("unknown field `" + key + "`, expected one of " + known_keys(fields, tag));
    }
  }
  for (const auto& field : fields) {
    auto it = value.find(field.key);
    if (it == value.end()) {
      if (field.need == Need::Required) return std::unexpected("missing field `" + field.key + "`");
      continue;
    }
    if (auto checked = check_element(field, *it); !checked) return checked;
  }
  return {};
}

Result check_record_array(const Type& type, const json& value) {
  const auto invalid_length = [&] {
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " + type.name +
                           " with " + std::to_string(type.fields.size()) + " elements");
  };
  if (value.size() > type.fields.size()) return invalid_length();
  for (std::size_t i = 0; i < type.fields.size(); ++i) {
    if (i >= value.size()) {
      if (type.fields[i].need == Need::Required) return invalid_length();
      continue;
    }
    if (auto checked = check_element(type.fields[i], value[i]); !checked) return checked;
  }
  return {};
}

Result check_tagged(const Type& type, const json& value) {
  if (!value.is_object()) return invalid_type(value, type);
  auto tag = value.find(type.tag);
  if (tag == value.end()) return std::unexpected("missing field `" + type.tag + "`");
  if (!tag->is_string()) return std::unexpected("invalid type: " + describe(*tag) + ", expected a string");
  const auto chosen = tag->get<std::string>();
  for (const auto& variant : type.variants) {
    if (variant.tag_value == chosen) return check_object_fields(variant.fields, value, type.strict, type.tag);
  }
  std::string names;
  for (const auto& variant : type.variants) names += (names.empty() ? "`" : ", `") + variant.tag_value + "`";
  return std::unexpected("unknown variant `" + chosen + "`, expected one of " + names);
}

Result check_record(const Type& type, const json& value) {
  if (!type.tag.empty()) return check_tagged(type, value);
  if (value.is_object()) return check_object_fields(type.fields, value, type.strict, {});
  if (value.is_array() && type.array_form) return check_record_array(type, value);
  return invalid_type(value, type);
}

Result check_tuple(const Type& type, const json& value) {
  if (!value.is_array()) return invalid_type(value, type);
  if (value.size() != type.fields.size()) {
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + expected_of(type));
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (auto checked = check_element(type.fields[i], value[i]); !checked) return checked;
  }
  return {};
}

}  // namespace

std::expected<std::uint64_t, std::string> channel_id(const json& value) {
  const auto refused = [&] {
    return std::unexpected("invalid type: " + describe(value) + ", expected a channel text \"__CHANNEL__:<id>\"");
  };
  if (!value.is_string()) return refused();
  const auto& text = value.get_ref<const std::string&>();
  if (!text.starts_with(channel_prefix)) return refused();
  const char* first = text.data() + channel_prefix.size();
  const char* last = text.data() + text.size();
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(first, last, id);
  if (first == last || error != std::errc{} || end != last) return refused();
  return id;
}

Result check(const Type& type, const json& value) {
  switch (type.kind) {
    case Kind::Text:
      return value.is_string() ? Result{} : invalid_type(value, type);
    case Kind::Integer:
      return check_integer(type, value, UINT64_MAX);
    case Kind::SmallInteger:
      return check_integer(type, value, 255);
    case Kind::Boolean:
      return value.is_boolean() ? Result{} : invalid_type(value, type);
    case Kind::Number:
      return value.is_number() ? Result{} : invalid_type(value, type);
    case Kind::Any:
      return {};
    case Kind::Channel:
      if (auto id = channel_id(value); !id) return std::unexpected(id.error());
      return {};
    case Kind::TextMap:
      if (!value.is_object()) return invalid_type(value, type);
      for (const auto& [key, member] : value.items()) {
        if (!member.is_string()) return std::unexpected("invalid type: " + describe(member) + ", expected a string");
      }
      return {};
    case Kind::List:
      if (!value.is_array()) return invalid_type(value, type);
      for (const auto& element : value) {
        if (auto checked = check(*type.element, element); !checked) return checked;
      }
      return {};
    case Kind::Tuple:
      return check_tuple(type, value);
    case Kind::Record:
      return check_record(type, value);
    case Kind::Choice:
      return check_choice(type, value);
  }
  return invalid_type(value, type);
}

}  // namespace velun_lib::commands::schema
