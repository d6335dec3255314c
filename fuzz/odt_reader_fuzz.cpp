// The ODT reader on arbitrary bytes: it ends in a value, and the text it
// gives stays within the readers' cap and converts to valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content_extraction/content_extraction.hpp"
#include "fuzz_text_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velun_fuzz::check_reader_text(velun_lib::content_extraction::read_odt(bytes));
  return 0;
}
