#include "content_extraction/content_extraction.hpp"

#include <cstdio>

namespace velun_lib::content_extraction {

int run_pdf_helper() {
  // The document readers are not part of this build yet.
  std::fputs("Tryb odczytu tekstu dokumentów nie jest dostępny w tej wersji.\n", stderr);
  return 2;
}

}  // namespace velun_lib::content_extraction
