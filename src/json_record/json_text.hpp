#pragma once
// A JSON value that keeps what a parsed nlohmann value loses: every member of
// an object in text order (so a key given twice can be refused) and whether a
// number was written as an unsigned integer, a negative integer or with a
// fraction or exponent. The journal's records are decoded from it, whether
// they come from a file's text or from a command argument already parsed.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velun_lib::json_record::json_text {

struct Member;

struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  std::string text{};  // a string's value, or a floating-point number's spelling
  std::vector<Node> items{};
  std::vector<Member> members{};
};

struct Member {
  std::string key;
  Node value;
};

// Parses one JSON value; white space may surround it, nothing else may. The
// error is the JSON reader's message with its line and column.
std::expected<Node, std::string> parse(std::string_view text);

// The same value from an already parsed one (which cannot hold a key twice).
Node from_json(const nlohmann::json& value);

// The value as nlohmann holds it; of a key given twice the last one is kept.
nlohmann::json to_json(const Node& value);

// How an error message names what it found: `string "abc"`, `integer -1`, ...
std::string describe(const Node& value);

// Appends text as a JSON string: the quotation mark, the reverse solidus and
// the control characters are escaped, every other byte is written as it is.
void append_string(std::string& out, std::string_view text);
// The bytes append_string adds for text. A reply that carries a secret is
// sized with it first, so that it is written in one allocation and leaves no
// unwiped copy behind.
std::size_t string_size(std::string_view text);

}  // namespace velun_lib::json_record::json_text
