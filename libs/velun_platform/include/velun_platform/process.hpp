#pragma once
// Running a system tool and reading what it prints.
//
// What callers may rely on:
// - The program is started directly with the given arguments: never through
//   a shell, and never found through PATH (the path must be absolute).
// - Its standard input is empty and its standard error is discarded; its
//   standard output is collected whole.
// - A tool still running when the time limit passes is killed and reaped;
//   the call then fails. The call never leaves a child process behind.
// - Calls may be made from any thread and block until the tool has ended.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velun_platform::process {

struct Output {
  bool exited = false;  // ended by itself rather than by a signal
  int status = 0;       // its exit status when it exited
  std::string standard_output;
};

// The error is a short description of what failed (starting, reading, the
// time limit).
std::expected<Output, std::string> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds limit);

}  // namespace velun_platform::process
