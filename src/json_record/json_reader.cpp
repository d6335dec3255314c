// The JSON text reader behind json_text::parse. The journal is read whole at
// every start and holds one record per upload, so this reads straight into
// Node, a byte at a time with no intermediate events, and checks exactly
// what the general-purpose reader used before it checked: RFC 8259 syntax,
// well-formed UTF-8 in strings (no surrogates, nothing above U+10FFFF, no
// overlong forms), paired \u surrogate escapes, no control characters in
// strings, finite numbers, a leading byte-order mark allowed and nothing
// but white space after the value.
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

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), at_(0) {}

  std::expected<Node, std::string> read() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    Node root;
    if (!read_tree(root)) return std::unexpected(located(text_, at_, error_));
    skip_space();
    if (at_ != text_.size()) return std::unexpected(located(text_, at_, "unexpected text after the value"));
    return root;
  }

 private:
  // Reads one value into root without recursion. The elements of each open
  // container are gathered in a buffer kept for its depth and moved into the
  // container, sized exactly, when it closes: a line of records allocates
  // each object's members once, and the buffers are reused for every record.
  // Only the innermost open container's buffer is ever appended to, so the
  // pointers on the stack stay valid.
  bool read_tree(Node& root) {
    std::vector<Node*> open;
    Node* target = &root;
    for (;;) {
      bool opened = false;
      if (!read_value(*target, opened)) return false;
      if (opened) {
        open.push_back(target);
        if (items_.size() < open.size()) items_.emplace_back();
        if (members_.size() < open.size()) members_.emplace_back();
      }
      // Where the next value goes, closing the containers that end here.
      for (;;) {
        if (open.empty()) return true;
        Node& parent = *open.back();
        auto& items = items_[open.size() - 1];
        auto& members = members_[open.size() - 1];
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
          if (!read_string(key)) return false;
          skip_space();
          if (at_ == text_.size() || text_[at_] != ':') return fail("expected ':'");
          ++at_;
          target = &members.emplace_back(Member{std::move(key), Node{}}).value;
        }
        break;
      }
    }
  }

  template <class T>
  static void move_into(std::vector<T>& out, std::vector<T>& gathered) {
    out.reserve(gathered.size());
    for (auto& element : gathered) out.push_back(std::move(element));
    gathered.clear();
  }

  bool read_value(Node& node, bool& opened) {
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
        return read_string(node.text);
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

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return fail("invalid literal");
    at_ += word.size();
    return true;
  }

  bool read_string(std::string& out) {
    ++at_;  // the opening quotation mark
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const auto* end = bytes + text_.size();
    for (;;) {
      // The plain run up to the next byte that needs a look.
      const std::size_t start = at_;
      while (at_ < text_.size()) {
        const unsigned char b = bytes[at_];
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++at_;
      }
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

  bool read_escape(std::string& out) {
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

  bool hex4(std::uint32_t& code) {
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
  bool read_number(Node& node) {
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

  void skip_space() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  }

  bool fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  std::string_view text_;
  std::size_t at_;
  std::string error_;
  // The elements of the open containers, by depth.
  std::vector<std::vector<Node>> items_;
  std::vector<std::vector<Member>> members_;
};

}  // namespace

std::expected<Node, std::string> parse(std::string_view text) { return Reader(text).read(); }

}  // namespace velun_lib::json_record::json_text
