// The source log's lines written and read by hand (see line_form.hpp).
#include "assistant/content/line_form.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "velun_platform/text.hpp"

namespace velun_lib::assistant::content::source_log::line_form {
namespace {

// --- writing -----------------------------------------------------------------

// Whether the JSON writer takes the text: well-formed UTF-8, where a NUL
// byte (written as an escape) is allowed too.
bool writable_text(std::string_view text) {
  for (std::size_t start = 0;;) {
    const std::size_t nul = text.find('\0', start);
    if (!velun_platform::text::valid_utf8(text.substr(start, nul == std::string_view::npos ? nul : nul - start)))
      return false;
    if (nul == std::string_view::npos) return true;
    start = nul + 1;
  }
}

void append_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

void append_number(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

void append_identity(std::string& out, const std::optional<Identity>& identity) {
  if (!identity) {
    out += "null";
    return;
  }
  out += "{\"dev\":";
  append_number(out, identity->dev);
  out += ",\"ino\":";
  append_number(out, identity->ino);
  out += ",\"volume\":";
  if (identity->volume) {
    out += '[';
    for (std::size_t i = 0; i < identity->volume->size(); ++i) {
      if (i > 0) out += ',';
      append_number(out, (*identity->volume)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  out += identity->persistent ? ",\"persistent\":true}" : ",\"persistent\":false}";
}

// --- reading -----------------------------------------------------------------

// A cursor over a line that takes the written form's pieces one by one;
// every take answers false at the first byte that differs.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (!text_.substr(at_).starts_with(expected)) return false;
    at_ += expected.size();
    return true;
  }

  bool at_end() const { return at_ == text_.size(); }

  // A string without escapes or control bytes, its bytes well-formed UTF-8.
  bool text(std::string& out) {
    if (!literal("\"")) return false;
    const std::size_t start = at_;
    bool ascii = true;
    for (; at_ < text_.size(); ++at_) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') break;
      if (byte < 0x20 || byte == '\\') return false;
      ascii = ascii && byte < 0x80;
    }
    if (at_ == text_.size()) return false;
    const std::string_view found = text_.substr(start, at_ - start);
    if (!ascii && !velun_platform::text::valid_utf8(found)) return false;
    out.assign(found);
    ++at_;
    return true;
  }

  // An unsigned integer without a sign, fraction, exponent or leading zero
  // that fits in 64 bits.
  bool number(std::uint64_t& out) {
    const char* first = text_.data() + at_;
    const char* last = text_.data() + text_.size();
    if (first == last || *first < '0' || *first > '9') return false;
    const auto [end, error] = std::from_chars(first, last, out);
    if (error != std::errc()) return false;
    if (*first == '0' && end - first > 1) return false;
    if (end != last && (*end == '.' || *end == 'e' || *end == 'E')) return false;
    at_ += static_cast<std::size_t>(end - first);
    return true;
  }

  bool identity(std::optional<Identity>& out) {
    if (literal("null")) {
      out.reset();
      return true;
    }
    Identity identity;
    if (!literal("{\"dev\":") || !number(identity.dev) || !literal(",\"ino\":") || !number(identity.ino) ||
        !literal(",\"volume\":"))
      return false;
    if (!literal("null")) {
      if (!literal("[")) return false;
      std::array<std::uint8_t, 16> bytes{};
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint64_t byte = 0;
        if ((i > 0 && !literal(",")) || !number(byte) || byte > 255) return false;
        bytes[i] = static_cast<std::uint8_t>(byte);
      }
      if (!literal("]")) return false;
      identity.volume = bytes;
    }
    if (literal(",\"persistent\":true}"))
      identity.persistent = true;
    else if (!literal(",\"persistent\":false}"))
      return false;
    out = identity;
    return true;
  }

  bool privacy(Level& out) {
    static constexpr std::pair<std::string_view, Privacy> kLevels[] = {
        {"\"standard\"", Privacy::standard}, {"\"private\"", Privacy::private_}, {"\"vault\"", Privacy::vault}};
    if (literal("null")) {
      out.reset();
      return true;
    }
    for (const auto& [written, level] : kLevels) {
      if (literal(written)) {
        out = level;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool writable(const std::string& file_id, const Source& source) {
  return writable_text(file_id) && writable_text(source.path);
}

bool append_line(std::string& out, const std::string& file_id, std::uint64_t slot, const Source& source) {
  if (!writable(file_id, source)) return false;
  out += "{\"file_id\":";
  append_text(out, file_id);
  out += ",\"slot\":";
  append_number(out, slot);
  out += ",\"source\":{\"path\":";
  append_text(out, source.path);
  out += ",\"privacy\":";
  if (source.privacy) {
    out += '"';
    out += privacy_text(*source.privacy);
    out += '"';
  } else {
    out += "null";
  }
  out += ",\"identity\":";
  append_identity(out, source.identity);
  out += ",\"parent_identity\":";
  append_identity(out, source.parent_identity);
  out += "}}";
  return true;
}

std::optional<Record> read_written_form(std::string_view text) {
  Cursor cursor(text);
  Record record;
  std::string path;
  if (!cursor.literal("{\"file_id\":") || !cursor.text(record.file_id) || !cursor.literal(",\"slot\":") ||
      !cursor.number(record.slot) || !cursor.literal(",\"source\":{\"path\":") || !cursor.text(path) ||
      !cursor.literal(",\"privacy\":") || !cursor.privacy(record.source.privacy) ||
      !cursor.literal(",\"identity\":") || !cursor.identity(record.source.identity) ||
      !cursor.literal(",\"parent_identity\":") || !cursor.identity(record.source.parent_identity) ||
      !cursor.literal("}}") || !cursor.at_end())
    return std::nullopt;
  record.source.path = std::move(path);
  return record;
}

}  // namespace velun_lib::assistant::content::source_log::line_form
