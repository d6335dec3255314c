// DOC (Word 97 and later binary documents): the OLE2 container is opened by
// the platform layer; the text is found through the piece table (the Clx in
// the table stream) that the file information block points to. Pieces are
// either cp1252 bytes or UTF-16LE units. Field instructions (between the
// field begin and separator marks) are dropped; field results are kept.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "content_extraction/content_extraction.hpp"
#include "content_extraction/reader_text.hpp"
#include "velun_platform/compound_file.hpp"

namespace velun_lib::content_extraction {
namespace {

constexpr std::uint16_t WORD_IDENTIFIER = 0xA5EC;
constexpr std::uint16_t FIRST_WORD97_VERSION = 0x00C0;
constexpr std::uint16_t FLAG_ENCRYPTED = 0x0100;
constexpr std::uint16_t FLAG_TABLE_ONE = 0x0200;
constexpr std::size_t OFFSET_VERSION = 0x02;
constexpr std::size_t OFFSET_FLAGS = 0x0A;
constexpr std::size_t OFFSET_MAIN_TEXT_LENGTH = 0x4C;
constexpr std::size_t OFFSET_CLX = 0x1A2;
constexpr std::size_t OFFSET_CLX_LENGTH = 0x1A6;
constexpr std::uint32_t PIECE_COMPRESSED = 0x40000000;
constexpr char16_t FIELD_BEGIN = 0x13;
constexpr char16_t FIELD_SEPARATOR = 0x14;
constexpr char16_t FIELD_END = 0x15;

std::optional<std::uint32_t> le32(std::string_view bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::optional<std::uint16_t> le16(std::string_view bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

struct Piece {
  std::uint32_t start_cp = 0;
  std::uint32_t end_cp = 0;
  std::uint32_t fc = 0;
};

// The piece descriptors of the Clx: property runs (0x01) are stepped over,
// then one piece table (0x02).
std::optional<std::vector<Piece>> pieces(std::string_view clx) {
  std::size_t at = 0;
  while (at < clx.size() && clx[at] == 0x01) {
    const auto length = le16(clx, at + 1);
    if (!length) return std::nullopt;
    at += 3 + *length;
  }
  if (at >= clx.size() || clx[at] != 0x02) return std::nullopt;
  const auto length = le32(clx, at + 1);
  at += 5;
  if (!length || *length < 4 || *length > clx.size() - std::min(at, clx.size()) || (*length - 4) % 12 != 0) {
    return std::nullopt;
  }
  const std::string_view table = clx.substr(at, *length);
  const std::size_t count = (*length - 4) / 12;
  std::vector<Piece> result;
  result.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = le32(table, 4 * i);
    const auto end = le32(table, 4 * (i + 1));
    const auto fc = le32(table, 4 * (count + 1) + 8 * i + 2);
    if (!start || !end || !fc || *end < *start) return std::nullopt;
    result.push_back({*start, *end, *fc});
  }
  return result;
}

// The characters of one piece, as UTF-16 units.
std::optional<std::u16string> piece_text(std::string_view document, const Piece& piece, std::uint32_t count) {
  if ((piece.fc & PIECE_COMPRESSED) != 0) {
    const std::size_t offset = (piece.fc & ~PIECE_COMPRESSED) / 2;
    if (offset > document.size() || document.size() - offset < count) return std::nullopt;
    return decode_charset(document.substr(offset, count), "CP1252");
  }
  const std::size_t offset = piece.fc;
  if (offset > document.size() || (document.size() - offset) / 2 < count) return std::nullopt;
  std::u16string units;
  units.reserve(count);
  for (std::size_t i = 0; i < count; ++i) units += static_cast<char16_t>(*le16(document, offset + 2 * i));
  return units;
}

// Turns the document's characters into plain text: marks become line feeds
// or tabs, field instructions are dropped.
class TextBuilder {
 public:
  void add(std::u16string_view units) {
    for (char16_t unit : units) character(unit);
  }
  std::u16string take() {
    trim_line_ends(text_);
    return std::move(text_);
  }
  bool full() const { return text_.size() >= READER_TEXT_CAP; }

 private:
  void character(char16_t unit) {
    if (unit == FIELD_BEGIN) {
      fields_.push_back(true);
      return;
    }
    if (unit == FIELD_SEPARATOR) {
      if (!fields_.empty()) fields_.back() = false;
      return;
    }
    if (unit == FIELD_END) {
      if (!fields_.empty()) fields_.pop_back();
      return;
    }
    if (std::find(fields_.begin(), fields_.end(), true) != fields_.end()) return;
    switch (unit) {
      case 0x0D:
      case 0x0B:
      case 0x0C:
      case 0x0E: text_ += u'\n'; return;
      case 0x07:
      case 0x09: text_ += u'\t'; return;
      case 0x1E: text_ += u'-'; return;
      default: break;
    }
    if (unit >= 0x20) text_ += unit;
  }

  std::u16string text_;
  std::vector<bool> fields_;  // per open field: still in its instruction
};

}  // namespace

std::optional<std::u16string> read_doc(std::string_view bytes) {
  const auto document = velun_platform::compound_file::stream(bytes, "WordDocument", READER_PART_LIMIT);
  if (!document) return std::nullopt;
  const auto identifier = le16(*document, 0);
  const auto version = le16(*document, OFFSET_VERSION);
  const auto flags = le16(*document, OFFSET_FLAGS);
  const auto main_length = le32(*document, OFFSET_MAIN_TEXT_LENGTH);
  const auto clx_at = le32(*document, OFFSET_CLX);
  const auto clx_length = le32(*document, OFFSET_CLX_LENGTH);
  if (!identifier || *identifier != WORD_IDENTIFIER || !version || *version < FIRST_WORD97_VERSION || !flags ||
      (*flags & FLAG_ENCRYPTED) != 0 || !main_length || !clx_at || !clx_length) {
    return std::nullopt;
  }
  const char* table_name = (*flags & FLAG_TABLE_ONE) != 0 ? "1Table" : "0Table";
  const auto table = velun_platform::compound_file::stream(bytes, table_name, READER_PART_LIMIT);
  if (!table || *clx_at > table->size() || table->size() - *clx_at < *clx_length) return std::nullopt;
  const auto list = pieces(std::string_view(*table).substr(*clx_at, *clx_length));
  if (!list) return std::nullopt;
  TextBuilder builder;
  for (const Piece& piece : *list) {
    if (builder.full() || piece.start_cp >= *main_length) break;
    const std::uint32_t count = std::min(piece.end_cp, *main_length) - piece.start_cp;
    const auto text = piece_text(*document, piece, count);
    if (!text) return std::nullopt;
    builder.add(*text);
  }
  return builder.take();
}

}  // namespace velun_lib::content_extraction
