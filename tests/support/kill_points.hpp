#pragma once
// Crash tests that stop a process at each durable step in turn. The module
// under test reports its durable steps ("line synced", "part named", ...)
// through a hook it was given; the test runs the operation in a forked child
// whose hook kills the child, as abruptly as a crash (SIGKILL, no clean-up),
// at step k, for k = 1, 2, ... until the operation finishes before step k.
// After every kill the parent reopens the durable state and checks its
// invariant, with the interrupted step's name in any failure message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velun_test {

// What the modules are given: told the name of each durable step once it is done.
using StepHook = std::function<void(std::string_view)>;

// How one child ended.
struct ChildRun {
  // The step the child was killed after; empty when it was not killed.
  std::string step;
  // Set when the child finished on its own: the body's exit status.
  std::optional<int> exit_status;
  std::string failure;  // a child that ended any other way
};

// Runs body(hook) in a child process that is killed right after the
// kill_at-th step reported to hook (1-based; 0 never kills). body answers
// the child's exit status (0: the operation succeeded). It runs in the child
// only: it must not use gtest assertions.
inline ChildRun run_child_until_step(int kill_at, const std::function<int(const StepHook&)>& body) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return {{}, std::nullopt, "pipe failed"};
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return {{}, std::nullopt, "fork failed"};
  if (child == 0) {
    ::close(channel[0]);
    int seen = 0;
    const StepHook hook = [&](std::string_view step) {
      if (++seen != kill_at) return;
      (void)!::write(channel[1], step.data(), step.size());
      ::kill(::getpid(), SIGKILL);
    };
    ::_exit(body(hook));
  }
  ::close(channel[1]);
  std::string step;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    step.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && !step.empty()) return {step, std::nullopt, {}};
  if (WIFEXITED(status) && step.empty()) return {{}, WEXITSTATUS(status), {}};
  return {{}, std::nullopt, "the child ended with wait status " + std::to_string(status) + " after step '" + step + "'"};
}

// Kills a child running body at its first step, then at its second, and so
// on, until a child finishes without reaching the step it was to be killed
// at. Before each child, prepare() sets up the durable state the operation
// starts from; after each kill, check(step) looks at what the kill left (a
// scoped trace names the step). Answers the steps in order; the last child's
// outcome goes to finished(exit status) when given.
inline std::vector<std::string> kill_at_every_step(const std::function<void()>& prepare,
                                                   const std::function<int(const StepHook&)>& body,
                                                   const std::function<void(const std::string& step)>& check,
                                                   const std::function<void(int)>& finished = {}) {
  std::vector<std::string> steps;
  for (int k = 1;; ++k) {
    if (prepare) prepare();
    if (::testing::Test::HasFatalFailure()) return steps;
    const ChildRun run = run_child_until_step(k, body);
    if (!run.failure.empty()) {
      ADD_FAILURE() << "killing at step " << k << ": " << run.failure;
      return steps;
    }
    if (run.exit_status) {
      if (finished) finished(*run.exit_status);
      return steps;
    }
    steps.push_back(run.step);
    SCOPED_TRACE("the process was killed after step " + std::to_string(k) + ", \"" + run.step + "\"");
    check(run.step);
    if (::testing::Test::HasFatalFailure()) return steps;
  }
}

}  // namespace velun_test
