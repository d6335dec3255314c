// The document sandbox, applied in a forked child: what a confined process
// can no longer reach, and what it still can.
#include "velun_platform/sandbox.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fstream>

#include "scratch.hpp"

namespace velun_platform::sandbox {
namespace {

bool opens(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool reads(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte = 0;
  const bool got = read(fd, &byte, 1) >= 0;
  close(fd);
  return got;
}

bool makes_socket(int domain) {
  const int fd = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool forks() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child < 0) return false;
  waitpid(child, nullptr, 0);
  return true;
}

bool starts_a_thread() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

struct Check {
  std::string name;
  std::function<bool()> done;  // true: the operation succeeded
  bool allowed;
};

// Applies the sandbox in a child, runs every check there and returns the
// names of the checks whose outcome was not the expected one.
std::string confined_mismatches(const std::vector<Check>& checks) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string report;
    if (auto applied = apply(); !applied) {
      report = "apply failed: " + applied.error();
    } else {
      for (const auto& check : checks) {
        if (check.done() != check.allowed) report += check.name + (check.allowed ? " refused; " : " allowed; ");
      }
    }
    static_cast<void>(write(pipe_ends[1], report.data(), report.size()));
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string report;
  char chunk[1024];
  ssize_t got = 0;
  while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0) report.append(chunk, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) report += "child killed by signal " + std::to_string(WTERMSIG(status));
  return report;
}

TEST(Sandbox, ShutsOutUserFilesNetworkProgramsAndProcesses) {
  platform_test::Scratch folder;
  const auto secret = (folder / "secret.txt").string();
  std::ofstream(secret) << "private";
  const char* home = std::getenv("HOME");
  const std::vector<Check> checks{
      {"reading the home folder", [&] { return home != nullptr && opens(home, O_RDONLY | O_DIRECTORY); }, false},
      {"reading a file under /tmp", [&] { return reads(secret); }, false},
      {"listing /tmp", [] { return opens("/tmp", O_RDONLY | O_DIRECTORY); }, false},
      {"reading /media", [] { return opens("/media", O_RDONLY | O_DIRECTORY); }, false},
      {"reading /mnt", [] { return opens("/mnt", O_RDONLY | O_DIRECTORY); }, false},
      {"reading /run", [] { return opens("/run", O_RDONLY | O_DIRECTORY); }, false},
      {"reading /proc/1/environ", [] { return reads("/proc/1/environ"); }, false},
      {"reading /etc/passwd", [] { return reads("/etc/passwd"); }, false},
      {"creating a file", [&] { return opens(folder.path() / "new", O_WRONLY | O_CREAT | O_EXCL); }, false},
      {"an inet socket", [] { return makes_socket(AF_INET); }, false},
      {"an inet6 socket", [] { return makes_socket(AF_INET6); }, false},
      {"a unix socket", [] { return makes_socket(AF_UNIX); }, false},
      {"forking", forks, false},
      {"starting a thread", starts_a_thread, false},
      // What a document reader still needs.
      {"reading system libraries", [] { return opens("/usr/lib", O_RDONLY | O_DIRECTORY); }, true},
      {"writing /dev/null", [] { return opens("/dev/null", O_WRONLY); }, true},
  };
  EXPECT_EQ(confined_mismatches(checks), "");
}

TEST(Sandbox, RunningAProgramEndsTheProcess) {
  const pid_t child = fork();
  if (child == 0) {
    if (!apply()) _exit(1);
    char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
    execv("/bin/true", arguments);
    _exit(2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
}

TEST(Sandbox, RefusesAProcessWithMoreThanOneThread) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    std::thread waiting([fd = pipe_ends[0]] {
      char byte = 0;
      static_cast<void>(read(fd, &byte, 1));
    });
    const bool refused = !apply().has_value() && thread_count() == std::size_t{2};
    static_cast<void>(write(pipe_ends[1], "x", 1));
    waiting.join();
    _exit(refused ? 0 : 1);
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Sandbox, LimitsAreSetAndSeenInForce) {
  const pid_t child = fork();
  if (child == 0) {
    const auto size = virtual_size();
    const bool ok = size && !limits_in_force(5) && set_limits(*size + (512ULL << 20), 5) && limits_in_force(5) &&
                    !limits_in_force(4);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace velun_platform::sandbox
