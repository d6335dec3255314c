// The document-text helper: the document-text mode alone, in a small
// executable that loads none of the desktop libraries the application needs,
// so that each child starts in a fraction of the application's start-up
// time. The runner starts it from beside the application executable; the
// application still runs the same mode itself when started with the same
// argument.
#include <cstdio>
#include <cstring>

#include "content_extraction/content_extraction.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--extract-pdf") == 0) return velun_lib::content_extraction::run_pdf_helper();
  std::fputs("velun-extract: the document-text helper of Velun, started by Velun alone\n", stderr);
  return 2;
}
