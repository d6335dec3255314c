// The parent side of document-text extraction: one child at a time, read
// without blocking under a deadline, a resident-size ceiling, an output cap
// and the caller's probe.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "content_extraction/content_extraction.hpp"

namespace velun_lib::content_extraction {
namespace {

constexpr std::size_t READ_STEP = 4096;
constexpr std::size_t INITIAL_BUFFER = 8192;
constexpr std::string_view SYSTEM_ALLOCATOR = "Malloc=1";

std::unexpected<Code> read_failed() { return std::unexpected(Code(READ_FAILED)); }

void wait_a_moment(const RunnerLimits& limits) {
  if (limits.sleep) {
    limits.sleep(limits.idle_wait);
  } else {
    std::this_thread::sleep_for(limits.idle_wait);
  }
}

// At most one document-text child exists in the whole process.
std::mutex& extraction_mutex() {
  static std::mutex EXTRACTION;
  return EXTRACTION;
}

// What the end of the child's output means: its output is whole once it
// ended with exit code 0; a child still running may write more.
enum class AtEnd { done, wait, failed };
AtEnd at_end_of_output(RunningChild& child) {
  const auto end = child.poll_end();
  if (end.state == velun_platform::child::EndState::running) return AtEnd::wait;
  if (end.state == velun_platform::child::EndState::ended && end.raw_status == 0) return AtEnd::done;
  return AtEnd::failed;
}

// The resident-size check: a child above the ceiling fails; without a size
// the child must have ended (its remaining output is still read).
bool within_memory(RunningChild& child, const RunnerLimits& limits) {
  if (const auto resident = child.resident_size()) return *resident <= limits.resident_ceiling;
  return child.poll_end().state == velun_platform::child::EndState::ended;
}

// Checks the reply's object as it is parsed: exactly one "text" string and
// one "pages" unsigned integer at the top level, nothing nested.
class OutputReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t value) override {
    if (expecting_ != Field::pages) return false;
    output_.pages = value;
    expecting_ = Field::none;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& value) override {
    if (expecting_ != Field::text) return false;
    output_.text = std::move(value);
    expecting_ = Field::none;
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return !opened_ && (opened_ = true); }
  bool key(string_t& name) override {
    if (name == "text" && !has_text_) {
      has_text_ = true;
      expecting_ = Field::text;
      return true;
    }
    if (name == "pages" && !has_pages_) {
      has_pages_ = true;
      expecting_ = Field::pages;
      return true;
    }
    return false;  // an unknown or repeated key
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<Output> take() {
    if (!opened_ || !has_text_ || !has_pages_) return std::nullopt;
    return std::move(output_);
  }

 private:
  enum class Field { none, text, pages };
  Output output_;
  Field expecting_ = Field::none;
  bool opened_ = false;
  bool has_text_ = false;
  bool has_pages_ = false;
};

std::size_t scalar_values(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::expected<Output, Code> run_child(velun_platform::files::Fd descriptor, std::optional<std::string_view> format,
                                      const Probe& probe, const RunnerLimits& limits) {
  auto guard = extraction_lock(probe, limits);
  if (!guard) return std::unexpected(guard.error());
  auto command = pdf_command(descriptor.get());
  if (!command) return std::unexpected(command.error());
  if (format) command->environment.push_back(std::string(FORMAT_VARIABLE) + "=" + std::string(*format));
  const auto bytes = bounded_child(*command, probe, limits);
  if (!bytes) return std::unexpected(bytes.error());
  return decode_output(*bytes);
}

}  // namespace

std::expected<std::unique_lock<std::mutex>, Code> extraction_lock(const Probe& probe, const RunnerLimits& limits) {
  for (;;) {
    if (auto allowed = probe(); !allowed) return std::unexpected(allowed.error());
    std::unique_lock lock(extraction_mutex(), std::try_to_lock);
    if (lock.owns_lock()) return lock;
    wait_a_moment(limits);
  }
}

std::expected<velun_platform::child::Command, Code> pdf_command(int descriptor) {
  const auto executable = velun_platform::child::own_executable();
  if (!executable) return read_failed();
  // Nothing of the application's environment reaches the child. The one
  // entry it gets keeps the web view's allocator (loaded with the
  // executable) on the system allocator: its own allocator starts a
  // scavenger thread while the libraries load, and the child must be
  // single-threaded for its sandbox to cover the whole process.
  return velun_platform::child::Command{*executable, {"--extract-pdf"}, {std::string(SYSTEM_ALLOCATOR)}, descriptor};
}

std::expected<std::string, Code> bounded_child(const velun_platform::child::Command& command, const Probe& probe,
                                               const RunnerLimits& limits) {
  if (auto allowed = probe(); !allowed) return std::unexpected(allowed.error());
  auto started = RunningChild::start(command);
  if (!started) return read_failed();
  RunningChild& child = *started;
  const auto deadline = limits.clock() + limits.deadline;
  std::string output;
  output.reserve(INITIAL_BUFFER);
  char chunk[READ_STEP];
  for (;;) {
    if (auto allowed = probe(); !allowed) return std::unexpected(allowed.error());
    if (!within_memory(child, limits) || limits.clock() >= deadline) return read_failed();
    const auto read = child.read(std::span(chunk, std::min(READ_STEP, OUTPUT_CAP - output.size())));
    switch (read.status) {
      case velun_platform::child::ReadStatus::would_block: wait_a_moment(limits); break;
      case velun_platform::child::ReadStatus::error: return read_failed();
      case velun_platform::child::ReadStatus::data:
        output.append(chunk, read.bytes);
        if (output.size() >= OUTPUT_CAP) return read_failed();
        break;
      case velun_platform::child::ReadStatus::end:
        switch (at_end_of_output(child)) {
          case AtEnd::done: return output;
          case AtEnd::wait: wait_a_moment(limits); break;
          case AtEnd::failed: return read_failed();
        }
        break;
    }
  }
}

std::expected<Output, Code> decode_output(std::string_view bytes) {
  const auto marker = bytes.find(OUTPUT_MARKER);
  if (marker == std::string_view::npos) return read_failed();
  const std::string_view reply = bytes.substr(marker + OUTPUT_MARKER.size());
  OutputReader reader;
  if (!nlohmann::json::sax_parse(reply, &reader, nlohmann::json::input_format_t::json, true)) return read_failed();
  auto output = reader.take();
  if (!output || scalar_values(output->text) > TEXT_LIMIT) return read_failed();
  return std::move(*output);
}

std::expected<Output, Code> pdf_text(velun_platform::files::Fd descriptor, const Probe& probe,
                                     const RunnerLimits& limits) {
  return run_child(std::move(descriptor), std::nullopt, probe, limits);
}

std::expected<std::string, Code> document_text(velun_platform::files::Fd descriptor, std::string_view extension,
                                               const Probe& probe, const RunnerLimits& limits) {
  const bool known = extension == "rtf" || extension == "doc" || extension == "docx" || extension == "odt";
  if (!known) {
    // The lock is still taken first, as for any read, so that a stopped
    // read reports the stop rather than the extension.
    auto guard = extraction_lock(probe, limits);
    if (!guard) return std::unexpected(guard.error());
    return read_failed();
  }
  auto output = run_child(std::move(descriptor), extension, probe, limits);
  if (!output) return std::unexpected(output.error());
  return std::move(output->text);
}

}  // namespace velun_lib::content_extraction
