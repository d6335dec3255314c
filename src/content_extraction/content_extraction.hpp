#pragma once
// The document-text mode: the sandboxed child that reads text out of a
// document on standard input, and the readers it uses.
//
// The child reads one opened file from standard input, confines itself
// (resource limits, closed descriptors, a sandbox without network, programs
// or the user's files), extracts at most 4,000 characters of plain text and
// writes the marker "VELUN_PDF_V1" and a line feed, then one JSON object
// {"text": ..., "pages": ...}, to standard output. The exit code says why it
// failed otherwise.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velun_platform/child.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::content_extraction {

namespace exit_code {
inline constexpr int ok = 0;
inline constexpr int limits_not_set = 1;  // also: writing the reply failed
inline constexpr int limits_not_in_force = 10;
inline constexpr int bad_input = 11;
inline constexpr int input_unreadable = 12;
inline constexpr int document_unreadable = 13;
inline constexpr int reply_too_large = 14;
inline constexpr int too_few_descriptors = 17;
inline constexpr int sandbox_refused = 18;
}  // namespace exit_code

inline constexpr std::string_view OUTPUT_MARKER = "VELUN_PDF_V1\n";
inline constexpr std::string_view FORMAT_VARIABLE = "VELUN_DOCUMENT_FORMAT";
inline constexpr std::size_t TEXT_LIMIT = 4000;                // characters
inline constexpr std::uint64_t INPUT_LIMIT = 52'428'800;       // bytes
inline constexpr std::size_t REPLY_LIMIT = 96'000;             // bytes of JSON
inline constexpr std::uint64_t PAGES_VISITED = 1000;
inline constexpr std::uint64_t ADDRESS_SPACE_MARGIN = 536'870'912;  // bytes above the start size
inline constexpr std::uint64_t PROCESSOR_SECONDS = 5;

// The mode: sets the resource limits, closes every descriptor but the
// standard ones, reads standard input, readies the readers, confines the
// process with the platform's sandbox and runs `read_and_reply`. Returns the
// exit code.
int run_pdf_helper();

// The same frame with its parts given: `confine` applies the sandbox and
// `confined` handles the document once confined (a test's probe passes its
// own of both).
using Confine = std::function<std::expected<void, std::string>()>;
using Confined = std::function<int(std::string_view document)>;
int run_helper(const Confine& confine, const Confined& confined);

// Extracts the text of the document (its format from the environment) and
// writes the reply to standard output; returns the exit code.
int read_and_reply(std::string_view document);

// The longest prefix of text holding at most `budget` characters, where a
// character is a surrogate pair or any other single UTF-16 unit (a lone
// surrogate included). Lowers budget by the characters taken.
std::u16string_view limitedText(std::u16string_view text, std::size_t& budget);

// UTF-8 to UTF-16 and back; every byte that does not begin a valid UTF-8
// character becomes U+FFFD, and so does a lone surrogate on the way back.
std::u16string utf16_from_utf8(std::string_view text);
std::string utf8_from_utf16(std::u16string_view text);

// The readers. Each returns the document's plain text (paragraphs separated
// by line feeds), or no value when the bytes are not such a document. They
// stop early once they hold far more text than the mode can use.
struct PdfText {
  std::u16string text;
  std::uint64_t pages = 0;
};
// Visits at most 1,000 pages and stops once `budget` characters are taken;
// a page with text is followed by a line feed while the budget lasts.
std::optional<PdfText> read_pdf(std::string_view bytes, std::size_t budget);
std::optional<std::u16string> read_docx(std::string_view bytes);
std::optional<std::u16string> read_odt(std::string_view bytes);
std::optional<std::u16string> read_rtf(std::string_view bytes);
std::optional<std::u16string> read_doc(std::string_view bytes);

// The reply for a text and page count: the JSON object without the marker.
std::string reply_json(std::u16string_view text, std::uint64_t pages);

// ---- The runner: the parent side, which starts the child and reads its reply.
//
// No document is parsed in the application process. One child at a time
// (EXTRACTION), a 10 s deadline, a 384 MiB resident ceiling, a 97,024-byte
// output cap and the caller's probe bound every run; every failure of the
// child is "assistant_content_read_failed", while the probe's own error
// passes through unchanged.

inline constexpr std::string_view READ_FAILED = "assistant_content_read_failed";
inline constexpr std::size_t OUTPUT_CAP = 97'024;  // reaching it fails

// An error code: READ_FAILED or the probe's.
using Code = std::string;
// The read probe: fails with "assistant_stopped" or
// "assistant_content_consent_required" once the read must end.
using Probe = std::function<std::expected<void, Code>()>;

// The child is one running process that is killed and reaped whenever it
// goes out of scope, also after it ended by itself.
using RunningChild = velun_platform::child::Child;

// How a run is bounded and how it waits; tests scale the values down.
struct RunnerLimits {
  std::chrono::milliseconds deadline{10'000};
  std::uint64_t resident_ceiling = 402'653'184;  // more fails
  std::chrono::milliseconds idle_wait{10};
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

// The child's reply after the marker.
struct Output {
  std::string text;  // UTF-8, at most 4,000 characters
  std::uint64_t pages = 0;
};

// Takes EXTRACTION, running the probe and retrying every 10 ms while
// another read holds it.
std::expected<std::unique_lock<std::mutex>, Code> extraction_lock(const Probe& probe,
                                                                  const RunnerLimits& limits = {});

// The small document-text helper installed beside the executable, which
// starts without loading the desktop libraries; the executable itself when
// there is none (it runs the same mode).
inline constexpr std::string_view HELPER_NAME = "velun-extract";
std::filesystem::path child_program(const std::filesystem::path& executable);

// The document-text mode (child_program of the running executable), the
// descriptor as its standard input, nothing of the application's
// environment.
std::expected<velun_platform::child::Command, Code> pdf_command(int descriptor);

// Runs the command and returns everything it wrote, once it ended with exit
// code 0 within every bound.
std::expected<std::string, Code> bounded_child(const velun_platform::child::Command& command, const Probe& probe,
                                               const RunnerLimits& limits = {});

// The reply after the first marker: one JSON object with exactly "text" and
// "pages", nothing but white space after it.
std::expected<Output, Code> decode_output(std::string_view bytes);

// The text and page count of a PDF; takes the descriptor over.
std::expected<Output, Code> pdf_text(velun_platform::files::Fd descriptor, const Probe& probe,
                                     const RunnerLimits& limits = {});

// The text of an "rtf", "doc", "docx" or "odt" document; takes the
// descriptor over.
std::expected<std::string, Code> document_text(velun_platform::files::Fd descriptor, std::string_view extension,
                                               const Probe& probe, const RunnerLimits& limits = {});

}  // namespace velun_lib::content_extraction
