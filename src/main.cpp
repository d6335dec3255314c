// velun::main, the process entry: "--extract-pdf" as the first argument runs
// the document-text mode; anything else starts the desktop application.
#include "lib/entry.hpp"

int main(int argc, char** argv) { return velun::main(argc, argv, velun_lib::assets::embedded_page()); }
