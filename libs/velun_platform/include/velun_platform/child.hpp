#pragma once
// A child process whose standard output the caller reads as it comes,
// without ever blocking, and which never outlives its owner.
//
// What callers may rely on:
// - The program is started directly (no shell, no PATH search) with exactly
//   the given arguments and environment; its standard input is the given
//   descriptor, its standard error the null device, its standard output a
//   pipe whose read end is non-blocking.
// - Destroying a `Child` kills it (unless it was already seen to end) and
//   waits for it, on every path; the pipe is closed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velun_platform::child {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;    // after the program name
  std::vector<std::string> environment;  // "NAME=value" entries, nothing inherited
  int standard_input = -1;               // not owned; duplicated into the child
};

enum class ReadStatus { data, would_block, end, error };
struct ReadResult {
  ReadStatus status = ReadStatus::error;
  std::size_t bytes = 0;
};

enum class EndState { running, ended, error };
struct End {
  EndState state = EndState::error;
  int raw_status = 0;  // the wait status once ended: 0 is exit code 0 without a signal
};

class Child {
 public:
  // The error is a short description of the step that failed.
  static std::expected<Child, std::string> start(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // One read of at most into.size() bytes from its standard output.
  ReadResult read(std::span<char> into);
  // Its resident size in bytes; no value when it cannot be read (also once
  // it has ended).
  std::optional<std::uint64_t> resident_size() const;
  // Whether it has ended, without waiting; once ended, the same answer.
  End poll_end();
  int process_id() const { return pid_; }

 private:
  Child(int pid, int output) : pid_(pid), output_(output) {}
  int pid_ = -1;
  int output_ = -1;
  std::optional<int> ended_status_;
};

// The path of the running executable; no value when it cannot be read.
std::optional<std::filesystem::path> own_executable();

}  // namespace velun_platform::child
