#pragma once
// What the readers share: the text they build and the code pages they decode.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velun_lib::content_extraction {

// A reader stops collecting text once it holds this many UTF-16 units:
// twice the mode's character limit and more, whatever the surrogates.
inline constexpr std::size_t READER_TEXT_CAP = 8'002;
// The largest part of a container (a zip entry, an OLE2 stream) a reader
// unpacks; a larger one makes the document unreadable.
inline constexpr std::size_t READER_PART_LIMIT = 64 * 1024 * 1024;

void append_utf16(std::u16string& out, char32_t value);

// Drops line feeds and carriage returns at the end.
void trim_line_ends(std::u16string& text);

// Decodes bytes of one named character set (an iconv name such as
// "CP1250") to UTF-16; every byte that cannot be decoded becomes U+FFFD.
// Made once per character set and used for many runs of bytes.
class CharsetDecoder {
 public:
  explicit CharsetDecoder(const char* charset);
  ~CharsetDecoder();
  CharsetDecoder(const CharsetDecoder&) = delete;
  CharsetDecoder& operator=(const CharsetDecoder&) = delete;
  // False when the character set is unknown.
  bool valid() const;
  void decode(std::string_view bytes, std::u16string& out);

 private:
  void* handle_;
};

// The same for one run of bytes; no value when the character set is unknown.
std::optional<std::u16string> decode_charset(std::string_view bytes, const char* charset);

// Loads the XML reader's lazily set-up parts.
void warm_xml_reader();

}  // namespace velun_lib::content_extraction
