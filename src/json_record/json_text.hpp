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

// Reads one JSON value from text a piece at a time, with exactly the checks
// of parse, for a decoder that knows what it expects next: the journal's
// lines are read straight into their records, with no tree in between.
// Once the text fails every read answers false (peek Invalid) and error()
// says where and why, as parse would have.
class Cursor {
 public:
  enum class Next : std::uint8_t { Object, Array, String, Number, Bool, Null, Invalid };

  explicit Cursor(std::string_view text);

  // The kind of the next value from its first byte; Invalid at the end of
  // the text, before a byte no value starts with, or after a failure.
  Next peek();
  // The next value whole, as a tree (without recursion, however deep).
  bool read_value(Node& node);
  // The next value, checked and dropped.
  bool skip_value();
  // The next value, which must be a string, appended to out.
  bool read_string(std::string& out);
  // The next value, which must be an object: then next_member gives each
  // key in turn, its ':' read, and false at the closing brace (consumed)
  // or on a failure. key views the text, or scratch when it has escapes.
  bool enter_object();
  bool next_member(std::string_view& key, std::string& scratch);
  // The next value, which must be an array: then next_item answers true
  // before each element and false at the closing bracket or on a failure.
  bool enter_array();
  bool next_item();
  // Only white space follows the value.
  bool finish();

  bool failed() const { return failed_; }
  // "parse error at line L, column C: what".
  std::string error() const;

 private:
  bool read_scalar_or_open(Node& node, bool& opened);
  bool read_tree(Node& root);
  bool read_plain_string(std::string& out);
  bool read_escape(std::string& out);
  bool hex4(std::uint32_t& code);
  bool read_number(Node& node);
  bool literal(std::string_view word);
  bool next_element(char close, bool object);
  void skip_space();
  bool fail(std::string what);

  std::string_view text_;
  std::size_t at_ = 0;
  bool failed_ = false;
  std::string error_;
  std::size_t error_at_ = 0;
  // Per open container of enter_object/enter_array: no element read yet.
  std::vector<bool> first_;
};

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
// The bytes of value written in decimal, as std::to_string writes it.
std::size_t decimal_size(std::uint64_t value);

}  // namespace velun_lib::json_record::json_text
