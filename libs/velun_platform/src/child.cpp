#include "velun_platform/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace velun_platform::child {
namespace {

std::string failed(std::string_view step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

std::expected<Child, std::string> Child::start(const Command& command) {
  if (command.standard_input < 0) return std::unexpected(std::string("no standard input"));
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(failed("pipe", errno));
  SpawnActions actions;
  const bool planned = actions.ok() &&
                       posix_spawn_file_actions_adddup2(actions.get(), command.standard_input, 0) == 0 &&
                       posix_spawn_file_actions_adddup2(actions.get(), pipe_ends[1], 1) == 0 &&
                       posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) == 0;
  int error = EINVAL;
  pid_t pid = -1;
  if (planned) {
    std::vector<std::string> arguments{command.program.string()};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    std::vector<std::string> environment = command.environment;
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    error = posix_spawn(&pid, command.program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  }
  close(pipe_ends[1]);
  if (!planned || error != 0) {
    close(pipe_ends[0]);
    return std::unexpected(failed("starting the child", error));
  }
  Child child(pid, pipe_ends[0]);
  const int flags = fcntl(child.output_, F_GETFL);
  if (flags < 0 || fcntl(child.output_, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(failed("making the pipe non-blocking", errno));
  }
  return child;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), output_(other.output_), ended_status_(other.ended_status_) {
  other.pid_ = -1;
  other.output_ = -1;
}

Child::~Child() {
  if (output_ >= 0) close(output_);
  if (pid_ > 0 && !ended_status_) {
    kill(pid_, SIGKILL);  // an error (already gone) is of no concern
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

ReadResult Child::read(std::span<char> into) {
  for (;;) {
    const ssize_t got = ::read(output_, into.data(), into.size());
    if (got > 0) return {ReadStatus::data, static_cast<std::size_t>(got)};
    if (got == 0) return {ReadStatus::end, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::would_block, 0};
    return {ReadStatus::error, 0};
  }
}

std::optional<std::uint64_t> Child::resident_size() const {
  if (ended_status_ || pid_ <= 0) return std::nullopt;
  std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

End Child::poll_end() {
  if (ended_status_) return {EndState::ended, *ended_status_};
  int status = 0;
  pid_t result = -1;
  do {
    result = waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return {EndState::error, 0};
  if (result == 0) return {EndState::running, 0};
  ended_status_ = status;
  return {EndState::ended, status};
}

std::optional<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace velun_platform::child
