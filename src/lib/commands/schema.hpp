#pragma once
// The argument schemas of the command list, read from their text form once,
// and the check of a JSON value against them.
//
// Grammar of an argument list: items "key:type" separated by ", "; a type
// followed by "?" is optional (absent or null means not given), by "=" may be
// left out (absent means its default; null is refused). Types:
//   text, integer (0 to 2^64 - 1, no fraction), small (0 to 255), boolean,
//   number (any JSON number), any, channel ("__CHANNEL__:" + callback id),
//   {text} (object of texts), [T] (array of T), (T, U?) (array of exactly
//   those elements; "?" admits null), a record or choice name, and for
//   implicit arguments $webview, $window and $<State> (a managed state).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/commands.hpp"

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

enum class Source : std::uint8_t { Page, State, WebView, Window };

struct Argument {
  std::string key;
  Source source = Source::Page;
  const Type* type = nullptr;  // Page only
  Need need = Need::Required;
  StateId state{};             // State only
};

struct Signature {
  std::vector<Argument> arguments;
  bool reads_payload = false;  // has page arguments
};

// The parsed argument list of a command of the list.
const Signature& signature(const Command& command);

// The record or choice type of that name, or nullptr.
const Type* named_type(std::string_view name);

// Checks value against type; the error is the reader's description of the
// first fault ("missing field `userId`", "invalid type: ...").
std::expected<void, std::string> check(const Type& type, const nlohmann::json& value);

// The callback id of a channel text "__CHANNEL__:<id>".
std::expected<std::uint64_t, std::string> channel_id(const nlohmann::json& value);

}  // namespace velun_lib::commands::schema
