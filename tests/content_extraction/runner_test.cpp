// The runner against real children: this test program is its own child.
// Started with "--extract-pdf" it runs the document-text mode (as the
// executable does), and with "--fake-child MODE" it plays a misbehaving
// child, so that every bound of the runner meets a real process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content_extraction/content_extraction.hpp"
#include "content_extraction/documents.hpp"
#include "support/temp_folder.hpp"

namespace velun_lib::content_extraction {
namespace {

namespace documents = velun_test::documents;
using velun_platform::files::Fd;

// ---- The fake child.

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(1, bytes.data(), bytes.size());
    if (wrote <= 0) _exit(99);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// A valid reply padded with white space to exactly `size` bytes.
std::string reply_of_size(std::size_t size) {
  std::string reply = std::string(OUTPUT_MARKER) + R"({"text":"padded","pages":0})";
  reply.resize(size, ' ');
  return reply;
}

[[noreturn]] void hang() {
  for (;;) pause();
}

int fake_child(std::string_view mode, const char* argument) {
  if (mode == "write") {
    write_all(reply_of_size(std::strtoull(argument, nullptr, 10)));
  } else if (mode == "twice") {
    write_all(std::string(OUTPUT_MARKER) + R"({"text":"a","pages":0})" + std::string(OUTPUT_MARKER) +
              R"({"text":"b","pages":0})");
  } else if (mode == "no-marker") {
    write_all(R"({"text":"a","pages":0})");
  } else if (mode == "exit-13") {
    write_all(std::string(OUTPUT_MARKER) + R"({"text":"a","pages":0})");
    return 13;
  } else if (mode == "memory") {
    const std::size_t size = std::strtoull(argument, nullptr, 10);
    auto* block = static_cast<volatile char*>(std::malloc(size));
    for (std::size_t i = 0; block != nullptr && i < size; i += 4096) block[i] = 1;
    hang();
  } else if (mode == "hang") {
    hang();
  }
  return 0;
}

// ---- The tests.

velun_platform::child::Command fake(const std::string& mode, const std::string& argument = "") {
  auto command = pdf_command(0);
  EXPECT_TRUE(command);
  command->arguments = {"--fake-child", mode, argument};
  return *command;
}

const Probe allowed = [] { return std::expected<void, Code>(); };

// The error code of a result; empty on success.
template <class T>
Code code_of(const std::expected<T, Code>& result) {
  return result ? Code() : result.error();
}

// No child outlives a case: the runner killed and reaped every one.
class Runner : public ::testing::Test {
 protected:
  void TearDown() override {
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
};

TEST_F(Runner, TheOutputCapIsReachedAt97024Bytes) {
  EXPECT_EQ(code_of(bounded_child(fake("write", std::to_string(OUTPUT_CAP)), allowed)), READ_FAILED);
  const auto below = bounded_child(fake("write", std::to_string(OUTPUT_CAP - 1)), allowed);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->size(), OUTPUT_CAP - 1);
  const auto decoded = decode_output(*below);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->text, "padded");
}

TEST_F(Runner, MisbehavingChildrenFail) {
  for (const char* mode : {"twice", "no-marker", "exit-13"}) {
    const auto bytes = bounded_child(fake(mode), allowed);
    EXPECT_EQ(bytes ? code_of(decode_output(*bytes)) : bytes.error(), READ_FAILED) << mode;
  }
}

TEST_F(Runner, AChildOverTheResidentCeilingIsKilled) {
  RunnerLimits limits;
  limits.resident_ceiling = 32 << 20;
  EXPECT_EQ(code_of(bounded_child(fake("memory", std::to_string(96 << 20)), allowed, limits)), READ_FAILED);
}

TEST_F(Runner, AHungChildIsKilledAtTheDeadline) {
  RunnerLimits limits;
  limits.deadline = std::chrono::milliseconds(100);
  EXPECT_EQ(code_of(bounded_child(fake("hang"), allowed, limits)), READ_FAILED);
}

TEST_F(Runner, TheProbeEndsARunningChildWithItsOwnCode) {
  for (const char* code : {"assistant_stopped", "assistant_content_consent_required"}) {
    int calls = 0;
    const Probe revoked = [&]() -> std::expected<void, Code> {
      if (++calls < 5) return {};
      return std::unexpected(Code(code));
    };
    EXPECT_EQ(code_of(bounded_child(fake("hang"), revoked)), code);
  }
}

TEST_F(Runner, AWaitingReadIsCancelledWithoutStartingAChild) {
  auto held = extraction_lock(allowed);
  ASSERT_TRUE(held);
  std::vector<std::chrono::milliseconds> sleeps;
  RunnerLimits limits;
  limits.sleep = [&](std::chrono::milliseconds wait) { sleeps.push_back(wait); };
  int calls = 0;
  const Probe cancelled = [&]() -> std::expected<void, Code> {
    if (++calls < 3) return {};
    return std::unexpected(Code("assistant_stopped"));
  };
  EXPECT_EQ(code_of(pdf_text(Fd(open("/dev/null", O_RDONLY | O_CLOEXEC)), cancelled, limits)), "assistant_stopped");
  // Polled every 10 ms while the lock was held, then stopped by the probe.
  EXPECT_EQ(sleeps, std::vector(2, std::chrono::milliseconds(10)));
}

TEST(DecodeOutput, AcceptsOnlyTheReplyAfterTheFirstMarker) {
  const std::string marker(OUTPUT_MARKER);
  const std::string emoji_text = std::string(3999, 'a') + "\xF0\x9F\x98\x80";
  struct Case {
    std::string bytes;
    std::optional<Output> output;
  };
  const std::vector<Case> cases{
      {marker + R"({"text":"a","pages":2})", Output{"a", 2}},
      {"noise" + marker + " {\"pages\":0, \"text\":\"\"}\n\t ", Output{"", 0}},
      {marker + R"({"text":")" + emoji_text + R"(","pages":1})", Output{emoji_text, 1}},
      {marker + R"({"text":")" + std::string(4001, 'a') + R"(","pages":1})", std::nullopt},
      {R"({"text":"a","pages":2})", std::nullopt},
      {marker + R"({"text":"a","pages":2})" + marker, std::nullopt},
      {marker + R"({"text":"a","text":"b","pages":2})", std::nullopt},
      {marker + R"({"text":"a","pages":2,"pages":3})", std::nullopt},
      {marker + R"({"text":"a","pages":2,"extra":1})", std::nullopt},
      {marker + R"({"text":"a"})", std::nullopt},
      {marker + R"({"pages":1})", std::nullopt},
      {marker + R"({"text":"a","pages":-1})", std::nullopt},
      {marker + R"({"text":"a","pages":1.0})", std::nullopt},
      {marker + R"({"text":["a"],"pages":1})", std::nullopt},
      {marker + R"({"text":"a","pages":{"n":1}})", std::nullopt},
      {marker + R"([{"text":"a","pages":1}])", std::nullopt},
      {marker + R"({"text":"a","pages":1} x)", std::nullopt},
      {marker + R"({"text":"a\xff","pages":1})", std::nullopt},
      {marker, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_output(c.bytes);
    if (c.output) {
      ASSERT_TRUE(decoded) << c.bytes.substr(0, 80);
      EXPECT_EQ(decoded->text, c.output->text);
      EXPECT_EQ(decoded->pages, c.output->pages);
    } else {
      EXPECT_EQ(code_of(decoded), READ_FAILED) << c.bytes.substr(0, 80);
    }
  }
}

Fd opened(const velun_test::TempFolder& folder, const std::string& bytes) {
  const auto path = folder.file("document", bytes);
  return Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

TEST_F(Runner, ReadsDocumentsThroughTheRealMode) {
  velun_test::TempFolder folder;
  const auto pdf = pdf_text(opened(folder, documents::pdf({"Hello", "", "world"})), allowed);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(pdf->text, "Hello\nworld\n");
  EXPECT_EQ(pdf->pages, 3u);

  EXPECT_EQ(document_text(opened(folder, documents::docx("<w:p><w:r><w:t>Zażółć</w:t></w:r></w:p>")), "docx",
                          allowed),
            "Zażółć");
  EXPECT_EQ(code_of(document_text(opened(folder, "{\\rtf1 x}"), "DOCX", allowed)), READ_FAILED);
  EXPECT_EQ(code_of(document_text(opened(folder, documents::pdf({"x"})), "rtf", allowed)), READ_FAILED);
  EXPECT_EQ(code_of(pdf_text(opened(folder, "not a pdf"), allowed)), READ_FAILED);
}

TEST_F(Runner, TheApplicationAndItsHelperRunTheModeConfined) {
  // The real executable loads the web view's libraries; its child must
  // still be single-threaded when it confines itself (exit 18 otherwise).
  // The helper beside it, which the application starts, runs the same mode.
  const std::filesystem::path application = VELUN_BINARY_DIR "/src/velun";
  EXPECT_EQ(child_program(application), application.parent_path() / HELPER_NAME);
  for (const auto& program : {application, child_program(application)}) {
    velun_test::TempFolder folder;
    const Fd input = opened(folder, documents::pdf({"Hello", ""}));
    auto command = pdf_command(input.get());
    ASSERT_TRUE(command);
    command->program = program;
    const auto bytes = bounded_child(*command, allowed);
    ASSERT_TRUE(bytes) << program << ": " << bytes.error();
    const auto output = decode_output(*bytes);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "Hello\n");
    EXPECT_EQ(output->pages, 2u);
  }
}

}  // namespace
}  // namespace velun_lib::content_extraction

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--extract-pdf") == 0) {
    return velun_lib::content_extraction::run_pdf_helper();
  }
  if (argc >= 3 && std::strcmp(argv[1], "--fake-child") == 0) {
    return velun_lib::content_extraction::fake_child(argv[2], argc >= 4 ? argv[3] : "");
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
