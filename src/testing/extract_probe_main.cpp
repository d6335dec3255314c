// Test flavour only, never shipped: the document-text helper with a probe
// in place of the readers. It runs the mode's frame (limits, descriptors,
// the document on standard input, confinement) as if the kernel's Landlock
// had the given ABI version, then makes one attempt and writes its outcome
// to standard output.
//
//   velun-extract-probe ABI ATTEMPT FILE PROCESS SOCKET
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "content_extraction/content_extraction.hpp"
#include "sandbox_probe.hpp"
#include "velun_platform/sandbox.hpp"

namespace {

int usage() {
  std::fputs("usage: velun-extract-probe ABI ATTEMPT FILE PROCESS SOCKET\n", stderr);
  return 2;
}

bool parse(const char* text, long& number) {
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, number);
  return error == std::errc() && at == end;
}

}  // namespace

int main(int argc, char** argv) {
  namespace probe = velun_platform::sandbox_probe;
  namespace content_extraction = velun_lib::content_extraction;
  long abi = 0;
  long process = 0;
  if (argc != 6 || !parse(argv[1], abi) || !parse(argv[4], process)) return usage();
  const std::string name = argv[2];
  const probe::Targets targets{argv[3], static_cast<int>(process), argv[5]};
  return content_extraction::run_helper([abi] { return velun_platform::sandbox::apply_at(abi); },
                                        [&](std::string_view) {
                                          const auto outcome = probe::attempt(name, targets);
                                          if (!outcome) return 2;
                                          const std::string line = *outcome + "\n";
                                          const auto wrote = velun_platform::sandbox::write_standard_output(line);
                                          return wrote == static_cast<long>(line.size()) ? 0 : 1;
                                        });
}
