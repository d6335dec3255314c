#pragma once
// The end of a forked child of a document-text test: everything it wrote to
// a pipe, and how it ended.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace velun_test {

struct ChildRun {
  int exit_code = -1;  // 128 + the signal when it was killed
  int signal = 0;
  std::string output;
};

// Reads `output` (the pipe's reading end, which it closes) until the child
// closes it, then reaps the child.
inline ChildRun finish_child(pid_t child, int output) {
  ChildRun run;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(output, chunk, sizeof chunk)) > 0) run.output.append(chunk, static_cast<std::size_t>(got));
  close(output);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + run.signal;
  return run;
}

}  // namespace velun_test
