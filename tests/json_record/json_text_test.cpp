// The journal's JSON reader against the general-purpose reader: every text
// either both accept, giving the same value (and number kinds), or both
// refuse. The table holds the corners of the grammar a hand-written reader
// gets wrong; random texts made of JSON's own pieces cover the rest.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "json_record/json_text.hpp"

namespace {

namespace json_text = velun_lib::json_record::json_text;
using json_text::Node;

// The number kinds as the tree keeps them, beside the value.
std::string kinds(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Unsigned:
      return "u" + std::to_string(node.unsigned_value);
    case Node::Kind::Negative:
      return "n" + std::to_string(node.negative_value);
    case Node::Kind::Float:
      return "f" + node.text;
    case Node::Kind::Array: {
      std::string out = "[";
      for (const auto& item : node.items) out += kinds(item) + ",";
      return out + "]";
    }
    case Node::Kind::Object: {
      std::string out = "{";
      for (const auto& member : node.members) out += member.key + ":" + kinds(member.value) + ",";
      return out + "}";
    }
    default:
      return "";
  }
}

// What the general-purpose reader makes of text, in the same terms, from
// its events (as the reader before this one built its tree): members in
// text order, floating-point numbers by their spelling.
class Events {
 public:
  using json = nlohmann::json;
  bool null() { return add(""); }
  bool boolean(bool) { return add(""); }
  bool number_integer(json::number_integer_t value) {
    return add(value >= 0 ? "u" + std::to_string(value) : "n" + std::to_string(value));
  }
  bool number_unsigned(json::number_unsigned_t value) { return add("u" + std::to_string(value)); }
  bool number_float(json::number_float_t, const json::string_t& spelling) { return add("f" + spelling); }
  bool string(json::string_t&) { return add(""); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open("{"); }
  bool key(json::string_t& key) {
    out_ += key + ":";
    return true;
  }
  bool end_object() { return close("}"); }
  bool start_array(std::size_t) { return open("["); }
  bool end_array() { return close("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  const std::string& kinds() const { return out_; }

 private:
  bool add(const std::string& text) {
    out_ += text;
    if (depth_ > 0) out_ += ",";
    return true;
  }
  bool open(const char* mark) {
    out_ += mark;
    ++depth_;
    return true;
  }
  bool close(const char* mark) {
    out_ += mark;
    --depth_;
    if (depth_ > 0) out_ += ",";
    return true;
  }
  std::string out_;
  int depth_ = 0;
};

struct Reference {
  bool accepted = false;
  std::string kinds;
  nlohmann::json value;
};

Reference reference(const std::string& text) {
  Reference out;
  Events events;
  out.accepted = nlohmann::json::sax_parse(text, &events, nlohmann::json::input_format_t::json, true);
  if (!out.accepted) return out;
  out.kinds = events.kinds();
  out.value = nlohmann::json::parse(text);
  return out;
}

void expect_same(const std::string& text) {
  const auto ours = json_text::parse(text);
  const Reference theirs = reference(text);
  ASSERT_EQ(ours.has_value(), theirs.accepted) << "text: " << text << (ours ? "" : " error: " + ours.error());
  if (!ours) {
    EXPECT_TRUE(ours.error().starts_with("parse error at line ")) << ours.error();
    return;
  }
  EXPECT_EQ(json_text::to_json(*ours), theirs.value) << text;
  EXPECT_EQ(kinds(*ours), theirs.kinds) << text;
}

TEST(JsonText, ReadsWhatTheGeneralReaderReads) {
  const std::vector<std::string> texts = {
      // values and white space
      "null", "true", "false", " \t\r\n 1 \n", "\"\"", "[]", "{}", "[[]]", "[{}]", "{\"a\":[]}",
      "[1,2,3]", "{\"a\":1,\"b\":{\"c\":[true,false,null]}}", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF",
      // numbers
      "0", "-0", "-1", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1.5", "-0.0", "1e3", "1E+3", "1e-3", "0.1e1", "1e999", "-1e999", "01", "-", "1.",
      ".5", "1e", "1e+", "+1", "0x10", "1_0", "- 1", "NaN", "Infinity",
      // strings and escapes
      "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"\\u0041\\u00e9\\u20ac\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"",
      "\"\\ude00\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\x\"", "\"\\\"",
      "\"a\tb\"", "\"a\nb\"", "\"\x7f\"", "\"caf\xC3\xA9\"", "\"\xE2\x82\xAC\"", "\"\xF0\x9F\x98\x80\"",
      "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xFF\"", "\"\x80\"",
      "\"\xE0\x80\xAF\"", "\"\xF0\x80\x80\xAF\"", "\"unterminated",
      // structure
      "[1,]", "[,1]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "{\"a\":1 \"b\":2}", "[", "]", "{",
      "}", "[1]]", "{}}", "{\"a\":1}x", "1 2", "", " ", "tru", "nul", "falsey", "[true false]",
      "{\"a\":1,\"a\":2}", "[\"a\",{\"b\":[1,{\"c\":null}]}]",
  };
  for (const auto& text : texts) expect_same(text);
}

TEST(JsonText, KeepsEveryMemberInTextOrder) {
  const auto node = json_text::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(node);
  ASSERT_EQ(node->members.size(), 3u);
  EXPECT_EQ(node->members[0].key, "b");
  EXPECT_EQ(node->members[2].value.unsigned_value, 3u);
  // Deep nesting is read without recursion.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(json_text::parse(deep));
  const auto cut = json_text::parse(std::string(100000, '['));
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("column 100001"), std::string::npos) << cut.error();
}

TEST(JsonText, AgreesOnRandomTextsMadeOfJsonPieces) {
  const std::vector<std::string> pieces = {"{", "}", "[", "]", ",", ":", "\"k\"", "\"\\u00e9\"", "1", "-2", "0.5",
                                           "1e2", "true", "null", " ", "\"", "\\", "\xC3\xA9", "\xC3", "e", "-",
                                           "0", "x"};
  std::mt19937 random(20261217);  // fixed: the same texts on every run
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    expect_same(text);
  }
}

}  // namespace
