#pragma once
// The JSON shapes of command arguments at run time, and the check of a JSON
// value against them. The shapes are built once from the command table's
// compile-time descriptions (commands/row.hpp, commands/records.hpp); the
// check's texts are the rejection texts the page receives.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velun_lib::commands::schema {

enum class Kind : std::uint8_t {
  Text,
  Integer,
  SmallInteger,
  Boolean,
  Number,
  Any,
  Channel,
  TextMap,
  List,
  Tuple,
  Record,
  Choice,
};

// Required: present and of its type. Optional: absent or null means not
// given. Defaulted: may be absent (the reader's default); null is refused.
enum class Need : std::uint8_t { Required, Optional, Defaulted };

struct Type;

struct Field {
  std::string key;
  const Type* type = nullptr;
  Need need = Need::Required;
};

struct Variant {
  std::string tag_value;
  std::vector<Field> fields;
};

struct Type {
  Kind kind = Kind::Any;
  std::string name;             // Record, Choice
  const Type* element = nullptr;  // List
  std::vector<Field> fields;    // Record (declaration order), Tuple (element order)
  std::vector<std::string> values;  // Choice
  bool strict = false;          // Record: unknown keys refused
  bool array_form = false;      // Record: also read from an array of the values
  std::string tag;              // Record: tagged union when not empty
  std::vector<Variant> variants;
};

// Checks value against type; the error is the reader's description of the
// first fault ("missing field `userId`", "invalid type: ...").
std::expected<void, std::string> check(const Type& type, const nlohmann::json& value);

// The callback id of a channel text "__CHANNEL__:<id>".
std::expected<std::uint64_t, std::string> channel_id(const nlohmann::json& value);

}  // namespace velun_lib::commands::schema
