// The JSON text reader behind json_text::parse and Cursor. The journal is
// read whole at every start and holds one record per upload, so this reads a
// byte at a time with no intermediate events, straight into a Node or into
// the decoder that drives a Cursor, and checks exactly what the
// general-purpose reader used before it checked: RFC 8259 syntax, well-formed
// UTF-8 in strings (no surrogates, nothing above U+10FFFF, no overlong
// forms), paired \u surrogate escapes, no control characters in strings,
// finite numbers, a leading byte-order mark allowed and nothing but white
// space after the value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "json_record/json_text.hpp"

namespace velun_lib::json_record::json_text {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a failure is reported: "parse error at line 2, column 7: ...".
std::string located(std::string_view text, std::size_t at, const std::string& what) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence at p (its first byte at
// least 0x80), or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const auto in = [&](std::size_t i, unsigned char low, unsigned char high) {
    return p + i < end && p[i] >= low && p[i] <= high;
  };
  const unsigned char b = p[0];
  if (b >= 0xC2 && b <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

bool is_plain(unsigned char b) { return b != '"' && b != '\\' && b >= 0x20 && b < 0x80; }

template <class T>
void move_into(std::vector<T>& out, std::vector<T>& gathered) {
  out.reserve(gathered.size());
  for (auto& element : gathered) out.push_back(std::move(element));
  gathered.clear();
}

}  // namespace

Cursor::Cursor(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
}

std::string Cursor::error() const { return located(text_, error_at_, error_); }

Cursor::Next Cursor::peek() {
  if (failed_) return Next::Invalid;
  skip_space();
  if (at_ == text_.size()) return Next::Invalid;
  switch (text_[at_]) {
    case '{':
      return Next::Object;
    case '[':
      return Next::Array;
    case '"':
      return Next::String;
    case 't':
    case 'f':
      return Next::Bool;
    case 'n':
      return Next::Null;
    default:
      return text_[at_] == '-' || is_digit(text_[at_]) ? Next::Number : Next::Invalid;
  }
}

bool Cursor::read_value(Node& node) {
  if (failed_) return false;
  return read_tree(node);
}

bool Cursor::skip_value() {
  Node dropped;
  return read_value(dropped);
}

bool Cursor::read_string(std::string& out) {
  if (failed_) return false;
  skip_space();
  if (at_ == text_.size()) return fail("unexpected end of input; expected a value");
  if (text_[at_] != '"') return fail("expected a string");
  return read_plain_string(out);
}

bool Cursor::enter_object() {
  if (failed_) return false;
  skip_space();
  if (at_ == text_.size() || text_[at_] != '{') return fail("expected an object");
  ++at_;
  first_.push_back(true);
  return true;
}

bool Cursor::enter_array() {
  if (failed_) return false;
  skip_space();
  if (at_ == text_.size() || text_[at_] != '[') return fail("expected an array");
  ++at_;
  first_.push_back(true);
  return true;
}

// Before an element of the innermost open container: false at its end
// (the container closed) or on a failure; true with the separator read.
bool Cursor::next_element(char close, bool object) {
  if (failed_) return false;
  skip_space();
  if (at_ == text_.size()) return fail("unexpected end of input");
  if (text_[at_] == close) {
    ++at_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (text_[at_] != ',') return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
    ++at_;
  }
  first_.back() = false;
  return true;
}

bool Cursor::next_member(std::string_view& key, std::string& scratch) {
  if (!next_element('}', true)) return false;
  skip_space();
  if (at_ == text_.size() || text_[at_] != '"') return fail("expected a key string");
  // A key without escapes or non-ASCII bytes is viewed where it stands.
  const std::size_t start = at_ + 1;
  std::size_t end = start;
  while (end < text_.size() && is_plain(static_cast<unsigned char>(text_[end]))) ++end;
  if (end < text_.size() && text_[end] == '"') {
    key = text_.substr(start, end - start);
    at_ = end + 1;
  } else {
    scratch.clear();
    if (!read_plain_string(scratch)) return false;
    key = scratch;
  }
  skip_space();
  if (at_ == text_.size() || text_[at_] != ':') return fail("expected ':'");
  ++at_;
  return true;
}

bool Cursor::next_item() { return next_element(']', false); }

bool Cursor::finish() {
  if (failed_) return false;
  skip_space();
  if (at_ != text_.size()) return fail("unexpected text after the value");
  return true;
}

// Reads one value into root without recursion. The elements of each open
// container are gathered in a buffer kept for its depth and moved into the
// container, sized exactly, when it closes. Only the innermost open
// container's buffer is ever appended to, so the pointers on the stack stay
// valid.
bool Cursor::read_tree(Node& root) {
  std::vector<std::vector<Node>> items_by_depth;
  std::vector<std::vector<Member>> members_by_depth;
  std::vector<Node*> open;
  Node* target = &root;
  for (;;) {
    bool opened = false;
    if (!read_scalar_or_open(*target, opened)) return false;
    if (opened) {
      open.push_back(target);
      if (items_by_depth.size() < open.size()) items_by_depth.emplace_back();
      if (members_by_depth.size() < open.size()) members_by_depth.emplace_back();
    }
    // Where the next value goes, closing the containers that end here.
    for (;;) {
      if (open.empty()) return true;
      Node& parent = *open.back();
      auto& items = items_by_depth[open.size() - 1];
      auto& members = members_by_depth[open.size() - 1];
      skip_space();
      if (at_ == text_.size()) return fail("unexpected end of input");
      const char c = text_[at_];
      const bool array = parent.kind == Node::Kind::Array;
      const bool first = opened;
      opened = false;
      if (c == (array ? ']' : '}')) {
        ++at_;
        if (array) {
          move_into(parent.items, items);
        } else {
          move_into(parent.members, members);
        }
        open.pop_back();
        continue;
      }
      if (!first) {
        if (c != ',') return fail(array ? "expected ',' or ']'" : "expected ',' or '}'");
        ++at_;
      }
      if (array) {
        target = &items.emplace_back();
      } else {
        std::string key;
        skip_space();
        if (at_ == text_.size() || text_[at_] != '"') return fail("expected a key string");
        if (!read_plain_string(key)) return false;
        skip_space();
        if (at_ == text_.size() || text_[at_] != ':') return fail("expected ':'");
        ++at_;
        target = &members.emplace_back(Member{std::move(key), Node{}}).value;
      }
      break;
    }
  }
}

bool Cursor::read_scalar_or_open(Node& node, bool& opened) {
  skip_space();
  if (at_ == text_.size()) return fail("unexpected end of input; expected a value");
  switch (text_[at_]) {
    case '{':
      ++at_;
      node.kind = Node::Kind::Object;
      opened = true;
      return true;
    case '[':
      ++at_;
      node.kind = Node::Kind::Array;
      opened = true;
      return true;
    case '"':
      node.kind = Node::Kind::String;
      return read_plain_string(node.text);
    case 't':
      node.kind = Node::Kind::Bool;
      node.boolean = true;
      return literal("true");
    case 'f':
      node.kind = Node::Kind::Bool;
      return literal("false");
    case 'n':
      return literal("null");
    default:
      return read_number(node);
  }
}

bool Cursor::literal(std::string_view word) {
  if (text_.substr(at_, word.size()) != word) return fail("invalid literal");
  at_ += word.size();
  return true;
}

// The string whose opening quotation mark is at at_.
bool Cursor::read_plain_string(std::string& out) {
  ++at_;  // the opening quotation mark
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = bytes + text_.size();
  for (;;) {
    // The plain run up to the next byte that needs a look.
    const std::size_t start = at_;
    while (at_ < text_.size() && is_plain(bytes[at_])) ++at_;
    out.append(text_.data() + start, at_ - start);
    if (at_ == text_.size()) return fail("unterminated string");
    const unsigned char b = bytes[at_];
    if (b == '"') {
      ++at_;
      return true;
    }
    if (b < 0x20) return fail("control character in a string");
    if (b >= 0x80) {
      const std::size_t length = utf8_length(bytes + at_, end);
      if (length == 0) return fail("ill-formed UTF-8 in a string");
      out.append(text_.data() + at_, length);
      at_ += length;
      continue;
    }
    if (!read_escape(out)) return false;
  }
}

bool Cursor::read_escape(std::string& out) {
  ++at_;  // the reverse solidus
  if (at_ == text_.size()) return fail("unterminated string");
  const char c = text_[at_++];
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail("invalid escape in a string");
  }
  std::uint32_t code = 0;
  if (!hex4(code)) return false;
  if (code >= 0xDC00 && code <= 0xDFFF) return fail("a low surrogate without a high one");
  if (code >= 0xD800 && code <= 0xDBFF) {
    std::uint32_t low = 0;
    if (text_.substr(at_, 2) != "\\u") return fail("a high surrogate without a low one");
    at_ += 2;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without a low one");
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, code);
  return true;
}

bool Cursor::hex4(std::uint32_t& code) {
  if (text_.size() - at_ < 4) return fail("incomplete \\u escape");
  for (int i = 0; i < 4; ++i) {
    const char c = text_[at_++];
    code <<= 4;
    if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return fail("invalid \\u escape");
  }
  return true;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? ; an integer that does not
// fit its 64-bit kind is read as a floating-point number, "-0" as 0.
bool Cursor::read_number(Node& node) {
  const std::size_t start = at_;
  const bool negative = text_[at_] == '-';
  if (negative) ++at_;
  if (at_ == text_.size() || !is_digit(text_[at_])) return fail("invalid literal");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (text_[at_] == '0') {
    ++at_;
  } else {
    while (at_ < text_.size() && is_digit(text_[at_])) {
      const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++at_;
    }
  }
  bool integral = true;
  if (at_ < text_.size() && text_[at_] == '.') {
    integral = false;
    ++at_;
    if (at_ == text_.size() || !is_digit(text_[at_])) return fail("invalid number: a digit must follow '.'");
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    integral = false;
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (at_ == text_.size() || !is_digit(text_[at_])) return fail("invalid number: a digit must follow the exponent");
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  }
  if (integral && !overflow) {
    if (!negative) {
      node.kind = Node::Kind::Unsigned;
      node.unsigned_value = magnitude;
      return true;
    }
    if (magnitude == 0) {
      node.kind = Node::Kind::Unsigned;
      return true;
    }
    if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      node.kind = Node::Kind::Negative;
      node.negative_value = static_cast<std::int64_t>(0 - magnitude);
      return true;
    }
  }
  node.kind = Node::Kind::Float;
  node.text.assign(text_.data() + start, at_ - start);
  const double value = std::strtod(node.text.c_str(), nullptr);
  if (!std::isfinite(value)) return fail("number overflow parsing '" + node.text + "'");
  return true;
}

void Cursor::skip_space() {
  while (at_ < text_.size() && is_space(text_[at_])) ++at_;
}

bool Cursor::fail(std::string what) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(what);
    error_at_ = at_;
  }
  return false;
}

std::expected<Node, std::string> parse(std::string_view text) {
  Cursor cursor(text);
  Node root;
  if (!cursor.read_value(root) || !cursor.finish()) return std::unexpected(cursor.error());
  return root;
}

}  // namespace velun_lib::json_record::json_text
