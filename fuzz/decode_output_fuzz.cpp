// The runner's reply decoder on arbitrary bytes: it ends in a value, and a
// reply it accepts, written again as the child writes it, decodes to the
// same text and page count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "content_extraction/content_extraction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velun_lib::content_extraction;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto output = decode_output(bytes);
  if (!output) return 0;
  const std::string again =
      std::string(OUTPUT_MARKER) + nlohmann::json{{"text", output->text}, {"pages", output->pages}}.dump();
  const auto decoded = decode_output(again);
  if (!decoded || decoded->text != output->text || decoded->pages != output->pages) std::abort();
  return 0;
}
