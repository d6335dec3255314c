/*
 * Turns bytes of a named character set into UTF-16 with iconv, putting a replacement character
 * where the input cannot be converted instead of failing. The constructor opens the converter, and
 * decode() relies on the caller having asked valid() first. Each decode() appends to the caller's
 * string and ends by resetting the converter, so one decoder can take several separate runs of
 * bytes.
 */
#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "content_extraction/reader_text.hpp"

namespace velun_lib::content_extraction {
namespace {

iconv_t descriptor(void* handle) { return static_cast<iconv_t>(handle); }
void* const INVALID = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

}  // namespace

CharsetDecoder::CharsetDecoder(const char* charset) : handle_(iconv_open("UTF-16LE", charset)) {}

CharsetDecoder::~CharsetDecoder() {
  if (valid()) iconv_close(descriptor(handle_));
}

bool CharsetDecoder::valid() const { return handle_ != INVALID; }

void CharsetDecoder::decode(std::string_view bytes, std::u16string& out) {
  char buffer[4096];
  // The cast only meets iconv's signature, which takes a non-const pointer.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* target = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t result = iconv(descriptor(handle_), &in, &in_left, &target, &room);
    const int error = errno;
    const std::size_t produced = sizeof buffer - room;
    for (std::size_t i = 0; i + 1 < produced; i += 2) {
      out += static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                   (static_cast<unsigned char>(buffer[i + 1]) << 8));
    }
    // E2BIG means the 4096-byte buffer is full; in and in_left have already moved on, so the next
    // turn resumes there.
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement for its first byte.
    out += u'\uFFFD';
    ++in;
    --in_left;
    iconv(descriptor(handle_), nullptr, nullptr, nullptr, nullptr);
  }
  // A sequence cut off at the end leaves the converter mid-character.
  iconv(descriptor(handle_), nullptr, nullptr, nullptr, nullptr);
}

std::optional<std::u16string> decode_charset(std::string_view bytes, const char* charset) {
  CharsetDecoder decoder(charset);
  if (!decoder.valid()) return std::nullopt;
  std::u16string out;
  decoder.decode(bytes, out);
  return out;
}

}  // namespace velun_lib::content_extraction
