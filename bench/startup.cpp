// Cold start to first paint of the page, median of 5 runs, and the peak
// resident memory of the native process. Each run starts the test flavour
// with empty data and cache folders on a private Xvfb display, waits for the
// page to load, mount and paint, then reads VmHWM before asking it to exit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* paint_probe =
    R"({"id":1,"eval":"for (let i = 0; i < 400 && !document.querySelector('#root')?.childElementCount; i++) await new Promise(r => setTimeout(r, 5)); await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;"})";

pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env, int in, int out, int extra) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (extra >= 0) posix_spawn_file_actions_adddup2(&actions, extra, 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reads lines until one contains needle or the deadline passes.
bool wait_for(int fd, std::string& buffer, const std::string& needle, Clock::time_point deadline) {
  while (buffer.find(needle) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

struct Run {
  double paint_ms = -1;
  long rss_kib = -1;
};

Run one_run(const std::string& display) {
  char pattern[] = "/tmp/velun-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> env = {
      "HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(), "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
      "DISPLAY=" + display, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(),
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  // WebKit's own switches (e.g. WEBKIT_DISABLE_COMPOSITING_MODE) pass through, to
  // compare configurations.
  for (char** var = environ; *var != nullptr; ++var) {
    if (std::string_view(*var).starts_with("WEBKIT_")) env.push_back(*var);
  }
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  const auto start = Clock::now();
  const pid_t pid = spawn({VELUN_BINARY_DIR "/src/velun-test"}, env, in[0], out[1], -1);
  close(in[0]);
  close(out[1]);
  Run run;
  std::string buffer;
  const auto deadline = start + std::chrono::seconds(60);
  if (pid > 0 && wait_for(out[0], buffer, R"("phase":"finished")", deadline)) {
    const std::string probe = std::string(paint_probe) + "\n";
    if (write(in[1], probe.data(), probe.size()) == static_cast<ssize_t>(probe.size()) &&
        wait_for(out[0], buffer, R"("id":1,"ok":true)", deadline)) {
      run.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      run.rss_kib = peak_rss_kib(pid);
    }
  }
  const std::string quit = "{\"id\":2,\"exit\":0}\n";
  if (write(in[1], quit.data(), quit.size()) < 0) kill(pid, SIGTERM);
  close(in[1]);
  close(out[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return run;
}

}  // namespace

int main() {
  // A private display, so that nothing else on the screen slows the runs.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {}, -1,
                           -1, fds[1]);
  close(fds[1]);
  std::string number;
  if (!wait_for(fds[0], number, "\n", Clock::now() + std::chrono::seconds(30))) {
    std::fprintf(stderr, "bench_startup: Xvfb did not start\n");
    return 1;
  }
  close(fds[0]);
  const std::string display = ":" + number.substr(0, number.find('\n'));

  std::vector<double> paints;
  long peak = 0;
  for (int i = 0; i < 5; ++i) {
    const Run run = one_run(display);
    if (run.paint_ms < 0) {
      std::fprintf(stderr, "bench_startup: run %d did not paint\n", i + 1);
      continue;
    }
    std::printf("run %d: first paint %.0f ms, peak RSS %.1f MiB\n", i + 1, run.paint_ms, run.rss_kib / 1024.0);
    paints.push_back(run.paint_ms);
    peak = std::max(peak, run.rss_kib);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  if (paints.empty()) return 1;
  std::sort(paints.begin(), paints.end());
  std::printf("cold start to first paint (median of %zu): %.0f ms (target < 1000 ms)\n", paints.size(),
              paints[paints.size() / 2]);
  std::printf("peak resident memory of the native process: %.1f MiB\n", peak / 1024.0);
  return 0;
}
