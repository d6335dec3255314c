#include "harness.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace window_test {
namespace {

namespace fs = std::filesystem;

struct Spawned {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
  int extra = -1;  // read end of a pipe handed to the child as fd 3
};

// Starts program with args and env (nullptr: ours); pipes stdin/stdout/stderr
// when asked, and fd 3 as a pipe's write end when extra_fd is true.
Spawned spawn(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>* env, bool pipes, bool extra_fd) {
  Spawned s;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, ex[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipes) {
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return s;
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (extra_fd) {
    if (pipe2(ex, O_CLOEXEC)) return s;
    posix_spawn_file_actions_adddup2(&actions, ex[1], 3);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (env) {
    for (const auto& [k, v] : *env) env_text.push_back(k + "=" + v);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // own group: a stop reaches its children too
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawnp(&s.pid, program.c_str(), &actions, &attr, argv.data(), env ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) s.pid = -1;
  if (pipes) {
    close(in[0]);
    close(out[1]);
    close(err[1]);
    s.in = in[1];
    s.out = out[0];
    s.err = err[0];
  }
  if (extra_fd) {
    close(ex[1]);
    s.extra = ex[0];
  }
  return s;
}

// Reads the first line a child writes to the fd it was given.
std::string read_first_line(int fd, std::chrono::milliseconds timeout) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text.substr(0, text.find('\n'));
}

// Waits until the process pid has ended (it need not be our child; a
// child that ended counts before it is reaped) or the deadline has passed;
// true when it has ended.
bool wait_ended(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // Through syscall: this C library's header declares pidfd_open without C linkage.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ready = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
  } while (ready < 0 && errno == EINTR);
  close(fd);
  return ready > 0;
}

// The processes of group pgid that have not ended (zombies left out).
std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> members;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses.
    const auto after = stat.rfind(')');
    if (after == std::string::npos) continue;
    std::istringstream fields(stat.substr(after + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    fields >> state >> parent >> group;
    if (group == pgid && state != 'Z') members.push_back(std::atoi(name.c_str()));
  }
  return members;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  if (!wait_ended(pid, std::chrono::steady_clock::now() + 10s)) kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

// ------------------------------------------------------------------ Process

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  Spawned s = spawn(program, args, &env, true, false);
  pid_ = s.pid;
  stdin_fd_ = s.in;
  out_reader_ = std::thread([this, fd = s.out] { read_stdout(fd); });
  err_reader_ = std::thread([this, fd = s.err] { read_stderr(fd); });
}

Process::~Process() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (!wait_exit(0ms)) {
    kill(-pid_, SIGTERM);
    if (!wait_exit(10s)) {
      kill(-pid_, SIGKILL);
      wait_exit(10s);
    }
  }
  kill(-pid_, SIGKILL);  // helpers left in its group (web processes)
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void Process::read_stdout(int fd) {
  std::string pending;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const std::string line = pending.substr(0, nl);
      if (!line.starts_with("VELUN_TEST ")) continue;
      json report = json::parse(line.substr(11), nullptr, false);
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(std::move(report));
      changed_.notify_all();
    }
  }
  close(fd);
}

void Process::read_stderr(int fd) {
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    std::lock_guard<std::mutex> lock(mutex_);
    stderr_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

bool Process::send(const std::string& line) {
  const std::string text = line + "\n";
  return write(stdin_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<json> Process::wait_report(const std::function<bool(const json&)>& match,
                                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (; seen < reports_.size(); ++seen) {
      if (match(reports_[seen])) return reports_[seen];
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; seen < reports_.size(); ++seen) {
        if (match(reports_[seen])) return reports_[seen];
      }
      return std::nullopt;
    }
  }
}

std::optional<json> Process::wait_event(const std::string& name, std::chrono::milliseconds timeout) {
  return wait_report([&](const json& r) { return r.value("event", "") == name; }, timeout);
}

json Process::request(json body, std::chrono::milliseconds timeout) {
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
  }
  body["id"] = id;
  EXPECT_TRUE(send(body.dump()));
  auto answer = wait_report([&](const json& r) { return r.contains("id") && r["id"] == id; }, timeout);
  EXPECT_TRUE(answer.has_value()) << "no answer to " << body.dump() << "\nstill waiting for: " << pending_waits(body)
                                  << "\nstderr:\n" << stderr_text();
  return answer.value_or(json{{"ok", false}, {"error", "no answer"}});
}

// What the page's waits (page_waits) still wait for: names the step of a
// script that never answered. Asked only after an "eval", briefly.
std::string Process::pending_waits(const json& unanswered) {
  if (!unanswered.contains("eval")) return "-";
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
  }
  json ask{{"eval", "return [...(window.__velunWaits ?? [])];"}, {"id", id}};
  if (!send(ask.dump())) return "(not asked)";
  auto answer = wait_report([&](const json& r) { return r.contains("id") && r["id"] == id; }, std::chrono::seconds(5));
  return answer ? answer->value("value", json()).dump() : "(no answer either)";
}

json Process::eval(const std::string& body, std::chrono::milliseconds timeout) {
  json answer = request({{"eval", body}}, timeout);
  EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
  return answer.value("value", json());
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (!wait_ended(pid_, std::chrono::steady_clock::now() + timeout)) return std::nullopt;
  int raw = 0;
  if (waitpid(pid_, &raw, 0) != pid_) return std::nullopt;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

bool Process::running() { return !wait_exit(0ms).has_value(); }

bool Process::wait_helpers_gone(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Members may start others while they end: look again until none is left.
  for (auto members = group_members(pid_); !members.empty(); members = group_members(pid_)) {
    for (const pid_t member : members) {
      if (!wait_ended(member, deadline)) return false;
    }
  }
  return true;
}

std::string Process::stderr_text() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_;
}

bool Process::wait_stderr(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(stderr_); });
}

// ------------------------------------------------------------------ Desktop

Desktop::Desktop(const std::string& screen) {
  char pattern[] = "/tmp/velun-window-XXXXXX";
  root_ = mkdtemp(pattern);
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
  for (const char* dir : {"home", "data", "cache", "config", "runtime"}) fs::create_directories(root_ / dir);
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);

  Spawned x = spawn("Xvfb", {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, nullptr,
                    false, true);
  xvfb_ = x.pid;
  display_ = ":" + read_first_line(x.extra, 30s);

  Spawned d = spawn("dbus-daemon", {"--session", "--nofork", "--print-address=3"}, nullptr, false, true);
  dbus_ = d.pid;
  bus_ = read_first_line(d.extra, 30s);
}

Desktop::~Desktop() {
  stop(dbus_);
  stop(xvfb_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::map<std::string, std::string> Desktop::env(bool with_bus) const {
  std::map<std::string, std::string> env = {
      {"HOME", (root_ / "home").string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
      {"DISPLAY", display_},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      {"GSETTINGS_BACKEND", "keyfile"},
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
  };
  // No session bus: an address that leads nowhere, so nothing falls back to
  // an outer session.
  env["DBUS_SESSION_BUS_ADDRESS"] = with_bus ? bus_ : "unix:path=" + (root_ / "no-bus").string();
  return env;
}

std::unique_ptr<Process> Desktop::start_test_flavour(std::vector<std::string> args, bool with_bus) {
  return std::make_unique<Process>(VELUN_TEST_BINARY, args, env(with_bus));
}

std::unique_ptr<Process> Desktop::start_shipped(std::vector<std::string> args, bool with_bus) {
  return std::make_unique<Process>(VELUN_BINARY, args, env(with_bus));
}

int Desktop::run_tool(const std::string& program, const std::vector<std::string>& args) {
  const auto environment = env();
  Spawned s = spawn(program, args, &environment, false, false);
  int raw = 0;
  if (s.pid <= 0 || waitpid(s.pid, &raw, 0) != s.pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string wait_file(const fs::path& path, const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds timeout) {
  const auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return read();
  // Watching the folder sees the file made, written, closed and replaced;
  // while the folder is not there yet, its nearest existing parent is
  // watched until it is made.
  const auto watch_folder = [&] {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) >= 0) return;
      if (folder == folder.root_path()) return;
    }
  };
  const auto until = std::chrono::steady_clock::now() + timeout;
  watch_folder();
  std::string text = read();
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{watch, POLLIN, 0};
    int polled = 0;
    do polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    while (polled < 0 && errno == EINTR);
    if (polled <= 0) break;
    alignas(inotify_event) char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
    watch_folder();
    text = read();
  }
  close(watch);
  return text;
}

Shot screenshot_window(Desktop& desktop, Process& app, const fs::path& path,
                       std::optional<std::pair<int, int>> origin) {
  const json window = app.request({{"window", "main"}}).value("value", json()).value("view", json());
  const fs::path whole = desktop.root() / "screen.png";
  EXPECT_EQ(desktop.run_tool("import", {"-display", desktop.display(), "-window", "root", whole.string()}), 0);
  const auto [x, y] = origin.value_or(std::pair{window.value("x", 0), window.value("y", 0)});
  const std::string crop = std::to_string(window.value("width", 0)) + "x" + std::to_string(window.value("height", 0)) +
                           "+" + std::to_string(x) + "+" + std::to_string(y);
  const fs::path stats = desktop.root() / "stats.txt";
  EXPECT_EQ(desktop.run_tool("sh", {"-c", "convert '" + whole.string() + "' -crop " + crop + " +repage '" +
                                              path.string() + "' && convert '" + path.string() +
                                              "' -format '%[fx:mean] %[fx:standard_deviation]' info: > '" +
                                              stats.string() + "'"}),
            0);
  Shot measured;
  std::ifstream(stats) >> measured.mean >> measured.deviation;
  return measured;
}

void wait_until_painted(Process& app) {
  ASSERT_TRUE(app.wait_event("ready")) << app.stderr_text();
  ASSERT_TRUE(app.wait_report([](const json& r) {
    return r.value("event", "") == "page-load" && r.value("phase", "") == "finished";
  })) << app.stderr_text();
  // Two animation frames: the first paint of the mounted page has happened.
  app.eval(page_waits +
           "await loaded();"
           "if (document.querySelector('#root'))"
           "  await wait(() => document.querySelector('#root').childElementCount, 'the mounted page');"
           "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
           "return true;");
}

}  // namespace window_test
