// The document-text mode end to end: a forked child runs the mode on a file
// as its standard input, as the executable does for "--extract-pdf".
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "content_extraction/child_run.hpp"
#include "content_extraction/content_extraction.hpp"
#include "content_extraction/documents.hpp"
#include "support/temp_folder.hpp"

namespace velun_lib::content_extraction {
namespace {

namespace documents = velun_test::documents;

using velun_test::ChildRun;

// Runs the mode in a child with `input` as its standard input and the
// format variable set to `format` (absent without one).
ChildRun run_mode(int input, const std::optional<std::string>& format) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child == 0) {
    dup2(input, 0);
    dup2(pipe_ends[1], 1);
    if (format) {
      setenv(FORMAT_VARIABLE.data(), format->c_str(), 1);
    } else {
      unsetenv(FORMAT_VARIABLE.data());
    }
    _exit(run_pdf_helper());
  }
  close(pipe_ends[1]);
  return velun_test::finish_child(child, pipe_ends[0]);
}

ChildRun run_on_bytes(const std::string& bytes, const std::optional<std::string>& format) {
  velun_test::TempFolder folder;
  const auto path = folder.file("document", bytes);
  const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto run = run_mode(input, format);
  close(input);
  return run;
}

// The reply after the marker; fails the test when the output is no reply.
nlohmann::json reply_of(const ChildRun& run) {
  EXPECT_EQ(run.exit_code, exit_code::ok);
  if (!run.output.starts_with(OUTPUT_MARKER)) {
    ADD_FAILURE() << "no marker: " << run.output;
    return {};
  }
  return nlohmann::json::parse(run.output.substr(OUTPUT_MARKER.size()));
}

TEST(DocumentTextMode, WritesTheMarkerAndTheReplyForAPdf) {
  const auto run = run_on_bytes(documents::pdf({"Hello world", ""}), std::nullopt);
  EXPECT_EQ(reply_of(run), (nlohmann::json{{"text", "Hello world\n"}, {"pages", 2}}));
}

TEST(DocumentTextMode, ReadsEveryDocumentFormat) {
  struct Case {
    const char* format;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases{
      {"rtf", "{\\rtf1\\ansi\\ansicpg1250 Za\\'bf\\'f3\\'b3\\'e6 g\\u281?\\'9cl\\u261?}", "Zażółć gęślą"},
      {"docx", documents::docx("<w:p><w:r><w:t>Zażółć</w:t></w:r></w:p>"), "Zażółć"},
      {"odt", documents::odt("<text:p>gęślą</text:p>"), "gęślą"},
      {"doc", documents::word97({{u"jaźń\r", false}}), "jaźń"},
  };
  for (const auto& c : cases) {
    const auto run = run_on_bytes(c.bytes, c.format);
    EXPECT_EQ(reply_of(run), (nlohmann::json{{"text", c.text}, {"pages", 0}})) << c.format;
  }
}

TEST(DocumentTextMode, CutsDocumentTextAtTheBudget) {
  const auto run = run_on_bytes("{\\rtf1 " + std::string(5000, 'a') + "}", "rtf");
  EXPECT_EQ(reply_of(run)["text"], std::string(TEXT_LIMIT, 'a'));
}

TEST(DocumentTextMode, UnknownFormatsAndUnreadableDocumentsExit13) {
  const std::string docx = documents::docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  struct Case {
    std::optional<std::string> format;
    std::string bytes;
  };
  const std::vector<Case> cases{
      {"pdf", documents::pdf({"x"})}, {"DOCX", docx}, {"", docx}, {std::nullopt, docx}, {"rtf", docx},
      {"doc", docx},
  };
  for (const auto& c : cases) {
    const auto run = run_on_bytes(c.bytes, c.format);
    EXPECT_EQ(run.exit_code, exit_code::document_unreadable) << c.format.value_or("(none)");
    EXPECT_EQ(run.output, "");
  }
}

TEST(DocumentTextMode, InputMustBeARegularFileOfAtMost50MiB) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[1]);
  EXPECT_EQ(run_mode(pipe_ends[0], std::nullopt).exit_code, exit_code::bad_input);
  close(pipe_ends[0]);

  velun_test::TempFolder folder;
  const auto path = folder.file("big");
  for (const auto& [size, code] : {std::pair{INPUT_LIMIT + 1, exit_code::bad_input},
                                   std::pair{INPUT_LIMIT, exit_code::document_unreadable}}) {
    std::filesystem::resize_file(path, size);  // sparse: zeros, no PDF
    const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(run_mode(input, std::nullopt).exit_code, code) << size;
    close(input);
  }
}

}  // namespace
}  // namespace velun_lib::content_extraction
