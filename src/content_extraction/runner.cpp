// The parent side of document-text extraction: one child at a time, read
// without blocking under a deadline, a resident-size ceiling, an output cap
// and the caller's probe.
#include <algorithm>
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

std::filesystem::path child_program(const std::filesystem::path& executable) {
  const auto helper = executable.parent_path() / HELPER_NAME;
  const auto found = velun_platform::files::status_following(helper);
  if (found && found->kind == velun_platform::files::Kind::regular && (found->permissions & 0111) != 0) return helper;
  return executable;
}

std::expected<velun_platform::child::Command, Code> pdf_command(int descriptor) {
  const auto executable = velun_platform::child::own_executable();
  if (!executable) return read_failed();
  // Nothing of the application's environment reaches the child. The one
  // entry it gets keeps the web view's allocator (loaded with the
  // executable, when the child is the executable itself) on the system
  // allocator: its own allocator starts a scavenger thread while the
  // libraries load, and the child must be single-threaded for its sandbox
  // to cover the whole process.
  return velun_platform::child::Command{child_program(*executable), {"--extract-pdf"}, {std::string(SYSTEM_ALLOCATOR)},
                                       descriptor};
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
