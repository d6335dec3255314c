// Document text through the sandboxed child: the median of 20 `pdf_text`
// runs on a 50-page PDF beside `pdftotext` on the same file in the same run
// (target: at most 1.5 times its time), and of 20 `document_text` runs on a
// DOCX. This program is its own child: "--extract-pdf" runs the mode; the
// figures of the application executable, which adds loading its desktop
// libraries, and of the helper it starts are printed beside them, with the
// part of the helper's time its confinement takes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "content_extraction/content_extraction.hpp"
#include "content_extraction/documents.hpp"
#include "support/temp_folder.hpp"
#include "velun_platform/process.hpp"
#include "velun_platform/sandbox.hpp"

namespace {

using namespace velun_lib::content_extraction;
using Clock = std::chrono::steady_clock;
constexpr int RUNS = 20;

double median_ms(const std::function<bool()>& run) {
  std::vector<double> times;
  for (int i = 0; i < RUNS; ++i) {
    const auto start = Clock::now();
    if (!run()) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return (times[RUNS / 2 - 1] + times[RUNS / 2]) / 2;
}

// The time the sandbox takes to confine a fresh process (Landlock and the
// system-call allow-list), measured inside a forked child.
double confinement_ms() {
  std::vector<double> times;
  for (int i = 0; i < RUNS; ++i) {
    int ends[2];
    if (pipe(ends) != 0) std::exit(1);
    const pid_t child = fork();
    if (child == 0) {
      const auto start = Clock::now();
      const bool confined = velun_platform::sandbox::apply().has_value();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      _exit(confined && write(ends[1], &ms, sizeof ms) == sizeof ms ? 0 : 1);
    }
    close(ends[1]);
    double ms = -1;
    const bool got = read(ends[0], &ms, sizeof ms) == sizeof ms;
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "confining a child failed\n");
      std::exit(1);
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  return (times[RUNS / 2 - 1] + times[RUNS / 2]) / 2;
}

velun_platform::files::Fd opened(const std::filesystem::path& path) {
  return velun_platform::files::Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

int bench() {
  velun_test::TempFolder folder;
  std::vector<std::string> pages;
  for (int i = 0; i < 50; ++i) pages.push_back("Page " + std::to_string(i) + " " + std::string(60, 'w'));
  const auto pdf = folder.file("fifty.pdf", velun_test::documents::pdf(pages));
  std::string paragraphs;
  for (int i = 0; i < 200; ++i) paragraphs += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + "</w:t></w:r></w:p>";
  const auto docx = folder.file("text.docx", velun_test::documents::docx(paragraphs));
  const Probe allowed = [] { return std::expected<void, Code>(); };

  const double ours = median_ms([&] { return pdf_text(opened(pdf), allowed).has_value(); });
  const double reference = median_ms([&] {
    const auto out = velun_platform::process::run("/usr/bin/pdftotext", {pdf.string(), "-"}, std::chrono::seconds(10));
    return out && out->exited && out->status == 0;
  });
  const double document = median_ms([&] { return document_text(opened(docx), "docx", allowed).has_value(); });
  // The same PDF through a given program: the application executable, which
  // loads the desktop libraries before the mode starts, and the helper
  // beside it, which the application starts.
  const auto through = [&](const char* program) {
    return median_ms([&] {
      const auto input = opened(pdf);
      auto command = pdf_command(input.get());
      if (!command) return false;
      command->program = program;
      const auto bytes = bounded_child(*command, allowed);
      return bytes && decode_output(*bytes).has_value();
    });
  };
  const double application = through(VELUN_BINARY_DIR "/src/velun");
  const double helper = through(VELUN_BINARY_DIR "/src/velun-extract");
  const double confinement = confinement_ms();
  std::printf("pdf_text, 50 pages:      %.2f ms (median of %d)\n", ours, RUNS);
  std::printf("pdftotext, same file:    %.2f ms (median of %d)\n", reference, RUNS);
  std::printf("ratio:                   %.2f (target at most 1.5)\n", ours / reference);
  std::printf("document_text, DOCX:     %.2f ms (median of %d)\n", document, RUNS);
  std::printf("velun --extract-pdf:     %.2f ms (median of %d, the same PDF)\n", application, RUNS);
  std::printf("velun-extract:           %.2f ms (median of %d, the same PDF; ratio %.2f)\n", helper, RUNS,
              helper / reference);
  std::printf("of which confining:      %.2f ms (median of %d, Landlock and the system-call allow-list)\n",
              confinement, RUNS);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--extract-pdf") == 0) return run_pdf_helper();
  return bench();
}
