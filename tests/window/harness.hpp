#pragma once
// Runs the real application for window tests: a private X display (Xvfb) and
// session bus per test, temporary home and XDG folders, and the process's
// reports ("VELUN_TEST <json>" lines of the test flavour) read as they come.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace window_test {

using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr auto startup_timeout = 60s;

// A child process with its standard streams piped to us.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool send(const std::string& line);
  // The first report that matches, waiting up to timeout for it.
  std::optional<json> wait_report(const std::function<bool(const json&)>& match,
                                  std::chrono::milliseconds timeout = startup_timeout);
  std::optional<json> wait_event(const std::string& name, std::chrono::milliseconds timeout = startup_timeout);
  // Sends a request with a fresh id and waits for its answer.
  json request(json body, std::chrono::milliseconds timeout = startup_timeout);
  // The value of a successful "eval"; fails the test otherwise.
  json eval(const std::string& body, std::chrono::milliseconds timeout = startup_timeout);
  std::string pending_waits(const json& unanswered);
  // The exit status, or nothing when it still runs after timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = startup_timeout);
  bool running();
  pid_t pid() const { return pid_; }
  // Waits until every process the application started (the web view's
  // network and web processes) has ended too; true when they have.
  bool wait_helpers_gone(std::chrono::milliseconds timeout = startup_timeout);
  std::string stderr_text();
  // Waits until the standard error read so far satisfies done, up to timeout.
  bool wait_stderr(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds timeout = startup_timeout);

 private:
  void read_stdout(int fd);
  void read_stderr(int fd);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> status_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> reports_;
  std::string stderr_;
  int next_id_ = 1;
  std::thread out_reader_;
  std::thread err_reader_;
};

// One test's private desktop: X display, session bus and folders.
class Desktop {
 public:
  // screen: the X display's size and depth ("1920x1080x24").
  explicit Desktop(const std::string& screen = "1920x1080x24");
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / "data/app.velun.desktop"; }
  std::filesystem::path cache_dir() const { return root_ / "cache/app.velun.desktop"; }
  const std::string& display() const { return display_; }
  // The environment of a program on this desktop; with_bus false leaves it
  // without a session bus.
  std::map<std::string, std::string> env(bool with_bus = true) const;

  std::unique_ptr<Process> start_test_flavour(std::vector<std::string> args = {}, bool with_bus = true);
  std::unique_ptr<Process> start_shipped(std::vector<std::string> args = {}, bool with_bus = true);
  // Runs a tool on this desktop to its end; its exit status.
  int run_tool(const std::string& program, const std::vector<std::string>& args);

 private:
  std::filesystem::path root_;
  std::string display_;
  std::string bus_;
  pid_t xvfb_ = -1;
  pid_t dbus_ = -1;
};

#ifdef VELUN_HARNESS_DIR
// The development page in place of the application's, for tests that play
// the page's side of the desktop protocol themselves: the application's page
// would answer the quit question and set the status icon up first.
inline std::vector<std::string> scripted_page_args() {
  const std::string harness = VELUN_HARNESS_DIR;
  return {"--asset-dir", harness, "--index", harness + "/harness.html"};
}
#endif

// The page's rectangle of a screenshot (the window without its menu bar,
// which follows the desktop's scheme): its mean brightness and standard
// deviation, 0 to 1.
struct Shot {
  double mean = 0;
  double deviation = 0;
};

// Screenshots the display, keeps the page's rectangle of window "main" as
// the PNG file `path` and measures it. origin, when given, is where the
// page's top left corner is on the screen, as the page itself saw the
// pointer (the web view's place the window reports may count its menu bar
// twice).
Shot screenshot_window(Desktop& desktop, Process& app, const std::filesystem::path& path,
                       std::optional<std::pair<int, int>> origin = std::nullopt);

// Waits until the page in window "main" has loaded and painted once.
void wait_until_painted(Process& app);

// The page-side waits of test scripts, each ended by the event that makes
// its condition true, never by a timer (a wait that never ends fails the
// script's eval at its time limit, with the script in the message):
//   loaded()          the document's load event: module scripts have run
//                     (the harness page's window.__velunHarness is there)
//   wait(find, what)  find()'s first truthy value, looked at again at every
//                     change of the document and at every "velun-test"
//                     event, which the tests' fakes dispatch on document
//                     when they record something
//   scheme(dark)      the prefers-color-scheme query matches dark (a bool)
//   nextTurn()        a later turn of the event loop: every promise
//                     reaction already due has run
//   focused(want)     the document has the keyboard focus (want true) or
//                     has lost it (false): its window's focus and blur
//                     events, which follow the toolkit's own focus state
inline const std::string page_waits =
    "const loaded = () => document.readyState === 'complete' ? Promise.resolve()"
    "  : new Promise((resolve) => addEventListener('load', resolve, { once: true }));"
    "const wait = (find, what) => new Promise((resolve, reject) => {"
    "  const waits = window.__velunWaits || (window.__velunWaits = new Set()); const label = what ?? String(find); waits.add(label);"
    "  const observer = new MutationObserver(() => check());"
    "  const stop = () => { waits.delete(label); observer.disconnect(); document.removeEventListener('velun-test', check); };"
    "  const check = () => { let value; try { value = find(); } catch (error) { stop(); reject(error); return; }"
    "    if (value) { stop(); resolve(value); } };"
    "  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });"
    "  document.addEventListener('velun-test', check);"
    "  check(); });"
    "const scheme = (dark) => new Promise((resolve) => {"
    "  const query = matchMedia('(prefers-color-scheme: dark)');"
    "  const check = () => { if (query.matches === dark) { query.removeEventListener('change', check); resolve(true); } };"
    "  query.addEventListener('change', check);"
    "  check(); });"
    "const nextTurn = () => new Promise((resolve) => { const channel = new MessageChannel();"
    "  channel.port1.onmessage = () => resolve(); channel.port2.postMessage(null); });"
    "const tested = () => document.dispatchEvent(new Event('velun-test'));"
    "const focused = (want) => new Promise((resolve) => {"
    "  const check = () => { if (document.hasFocus() === want) {"
    "    removeEventListener('focus', check); removeEventListener('blur', check); resolve(true); } };"
    "  addEventListener('focus', check); addEventListener('blur', check);"
    "  check(); });";

// A script (page_waits before it) that keeps every payload of the page event
// named event in the page's array window.<list>, telling the page's waits
// of each one.
inline std::string keep_event(const std::string& event, const std::string& list) {
  return "window." + list + " = [];"
         "await window.__VELUN_INTERNALS__.invoke('plugin:event|listen', { event: " + json(event).dump() +
         ", handler: window.__VELUN_INTERNALS__.transformCallback((e) => { window." + list +
         ".push(e.payload); tested(); }) });";
}

// Waits until the page's array window.<list> (kept by keep_event) holds at
// least count entries, and answers it.
inline json entries_after(Process& app, const std::string& list, std::size_t count) {
  const std::string held = "window." + list;
  return app.eval(page_waits + "return wait(() => " + held + ".length >= " + std::to_string(count) + " && " + held +
                  ", " + json(std::to_string(count) + " entries in " + held).dump() + ");");
}

// Waits until the file at path (written by another process) holds a text
// that satisfies done, looked at again at every change in its folder
// (inotify); answers the last text read, satisfying or not.
std::string wait_file(const std::filesystem::path& path, const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds timeout = startup_timeout);

}  // namespace window_test
