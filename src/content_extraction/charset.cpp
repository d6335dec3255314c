#include <iconv.h>

#include <cerrno>

#include "content_extraction/reader_text.hpp"

namespace velun_lib::content_extraction {
namespace {

class Converter {
 public:
  explicit Converter(const char* charset) : handle_(iconv_open("UTF-16LE", charset)) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace

std::optional<std::u16string> decode_charset(std::string_view bytes, const char* charset) {
  Converter converter(charset);
  if (!converter.valid()) return std::nullopt;
  std::u16string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* target = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t result = iconv(converter.get(), &in, &in_left, &target, &room);
    const int error = errno;
    const std::size_t produced = sizeof buffer - room;
    for (std::size_t i = 0; i + 1 < produced; i += 2) {
      out += static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                   (static_cast<unsigned char>(buffer[i + 1]) << 8));
    }
    if (result != static_cast<std::size_t>(-1)) continue;
    if (error == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement for its first byte.
    out += u'\uFFFD';
    ++in;
    --in_left;
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace velun_lib::content_extraction
