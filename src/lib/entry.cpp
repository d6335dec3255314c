#include "lib/entry.hpp"

#include <cstring>

#include "content_extraction/content_extraction.hpp"
#include "lib/run.hpp"

namespace velun {

Mode select_mode(std::span<const char* const> args) {
  if (!args.empty() && args.front() != nullptr && std::strcmp(args.front(), "--extract-pdf") == 0) {
    return Mode::DocumentText;
  }
  return Mode::Application;
}

int main(int argc, char** argv, const velun_lib::assets::Page& page) {
  std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  if (select_mode(args) == Mode::DocumentText) {
    return velun_lib::content_extraction::run_pdf_helper();
  }
  velun_lib::RunExtras extras;
  extras.page = page;
  return velun_lib::run(argc, argv, extras);
}

}  // namespace velun
