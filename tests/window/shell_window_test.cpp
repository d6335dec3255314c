// The window holds its page: addresses other than the page's own never load
// in it (a web link goes to the desktop's browser), dropped files reach the
// page as events and load nothing, the recovery key's clipboard copy is
// marked secret and taken off again, a failed print reaches the key sheet,
// the process leaves no core dump, a restart that cannot happen is refused,
// a session bus that refuses the application stops its start, and a reply
// streamed in tiny pieces reaches the page in few messages.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <iterator>

#include "harness.hpp"
#include "keyring_desktop.hpp"
#include "support/test_service.hpp"
#include "test_browser.hpp"
#include "xdnd.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until done() holds, looking again whenever a file in folder is
// created, moved in or closed after writing, for at most timeout.
bool wait_for_file(const fs::path& folder, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = 30s) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return done();
  // Watching starts before the first look, so that no change is missed.
  inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool held = done();
  while (!held) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd changed{watch, POLLIN, 0};
    if (left.count() <= 0 || poll(&changed, 1, static_cast<int>(left.count())) == 0) break;
    char events[4096];
    (void)!read(watch, events, sizeof events);
    held = done();
  }
  close(watch);
  return held;
}

bool refused_to(Process& app, const std::string& scheme) {
  return app.wait_stderr([&](const std::string& said) { return said.find("refused: " + scheme) != std::string::npos; });
}

// The arguments that point the application at the local stand-in of the
// service, whose CA they name in a file kept as long as this lives;
// harness_page adds the development page with the key sheet.
struct ServiceArgs {
  ServiceArgs(const velun_test::TestService& service, bool harness_page) {
    ca = fs::temp_directory_path() / ("velun-shell-ca-" + std::to_string(getpid()) + ".pem");
    std::ofstream(ca) << service.ca_pem();
    if (harness_page) {
      const std::string harness = VELUN_HARNESS_DIR;
      args = {"--asset-dir", harness, "--index", harness + "/harness.html"};
    }
    args.insert(args.end(), {"--service-connect-to",
                             "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port()), "--service-ca",
                             ca.string()});
  }
  ~ServiceArgs() { fs::remove(ca); }
  fs::path ca;
  std::vector<std::string> args;
};

TEST(ShellWindow, TheWindowStaysOnItsPageAndWebLinksGoToTheBrowser) {
  Desktop desktop;
  const fs::path browser = install_test_browser(desktop);
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  const std::string home = app->eval("return location.href;");
  const int loads = page_loads_started(*app);

  app->eval("location.href = 'https://example.com/from-location?x=1'; return true;");
  EXPECT_TRUE(wait_for_file(desktop.root(),
                            [&] { return browser_opened(browser, "https://example.com/from-location?x=1"); }))
      << read_text(browser) << app->stderr_text();

  // WebKit itself keeps a page from opening files; the shell refuses the
  // rest, such as an empty page, which WebKit would load.
  app->eval("location.href = 'file:///etc/hostname'; return true;");
  app->eval("location.href = 'about:blank'; return true;");
  EXPECT_TRUE(refused_to(*app, "about:")) << app->stderr_text();

  // A form is sent nowhere: the page's policy forbids it, and the window
  // would not follow it either.
  const json form = app->eval(
      "const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation',"
      "  (e) => resolve(e.violatedDirective), {once: true}));"
      "const form = document.createElement('form');"
      "form.method = 'post'; form.action = 'https://example.com/form';"
      "document.body.append(form); form.submit();"
      "return await violation;");
  EXPECT_EQ(form, "form-action");

  // No window opens beside it, for a web link or the page's own address.
  const json opened = app->eval(
      "return {web: window.open('https://example.com/new-window') === null,"
      " own: window.open('/index.html') === null};");
  EXPECT_EQ(opened, (json{{"web", true}, {"own", true}}));

  EXPECT_EQ(app->eval("return location.href;"), home);
  EXPECT_EQ(app->eval("return document.title;"), "Velun");
  EXPECT_EQ(page_loads_started(*app), loads) << "a new page started loading in the window";
  EXPECT_EQ(read_text(browser).find("form"), std::string::npos);
  const json policy = app->eval("return (await fetch('/index.html')).headers.get('content-security-policy');");
  for (const char* directive : {"form-action 'none'", "base-uri 'none'", "frame-src 'none'"}) {
    EXPECT_NE(policy.get<std::string>().find(directive), std::string::npos) << policy;
  }
}

TEST(ShellWindow, OnlyANewDocumentCancelsPendingServiceRequests) {
  velun_test::TestService service;
  // An answer that never ends keeps the request pending.
  service.script(json{{"method", "GET"},
                      {"path", "/hold"},
                      {"reply", {{"status", 200}, {"contentLength", 10}, {"after", "hold"}}}}
                     .dump());
  const ServiceArgs reach(service, false);
  Desktop desktop;
  const fs::path browser = install_test_browser(desktop);
  auto app = desktop.start_test_flavour(reach.args);
  wait_until_painted(*app);
  app->eval(
      "window.__held = window.__VELUN_INTERNALS__.invoke('api_request', {id: 'held', request: {url:"
      " 'https://api.velun.app/hold', method: 'GET', headers: {}, body: null, timeoutMs: 60000}})"
      ".catch((e) => e);"
      "return true;");
  auto pending = [&] { return app->request({{"query", "pending-requests"}}).value("value", -1); };
  // The request is filed before it is sent.
  service.wait_for("/hold", {.in_flight = 1});
  ASSERT_EQ(pending(), 1) << app->stderr_text();

  app->eval("await new Promise((resolve) => { addEventListener('hashchange', resolve, {once: true});"
            " location.hash = '#panel'; }); return true;");
  EXPECT_EQ(pending(), 1) << "a move to a fragment cancelled the page's request";
  app->eval("location.href = 'https://example.com/elsewhere'; return true;");
  ASSERT_TRUE(wait_for_file(desktop.root(), [&] { return browser_opened(browser, "https://example.com/elsewhere"); }));
  EXPECT_EQ(pending(), 1) << "a link handed to the browser cancelled the page's request";

  app->send(json{{"eval", "location.reload(); return true;"}}.dump());
  // The table forgets the window's requests as it stops them: once the
  // stand-in sees the connection go, none is pending.
  service.wait_for("/hold", {.closed = 1});
  EXPECT_EQ(pending(), 0) << "a new document left the request pending";
}

TEST(ShellWindow, DroppedFilesReachThePageAndNothingLoads) {
  Desktop desktop;
  const fs::path first = desktop.root() / "report one.pdf";
  const fs::path second = desktop.root() / "zdjęcie.jpg";
  std::ofstream(first) << "1";
  std::ofstream(second) << "2";
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  const std::string home = app->eval("return location.href;");
  const int loads = page_loads_started(*app);
  app->eval(
      page_waits + "window.__drops = [];"
      "const shell = window.__VELUN_INTERNALS__;"
      "const handler = shell.transformCallback((e) => { window.__drops.push(e.payload); tested(); });"
      "await shell.invoke('plugin:event|listen', {event: 'webview://drag-drop', handler});"
      "return true;");
  const json window = app->request({{"window", "main"}}).value("value", json());
  ASSERT_TRUE(window.contains("xid")) << window.dump();
  const json view = window["view"];
  XdndDrop drop;
  drop.display = desktop.display();
  drop.window = window["xid"].get<unsigned long>();
  drop.root_x = view.value("x", 0) + view.value("width", 0) / 2;
  drop.root_y = view.value("y", 0) + view.value("height", 0) / 2;
  for (const auto& path : {first, second}) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    drop.uris.emplace_back(uri);
    g_free(uri);
  }
  std::string failure;
  ASSERT_TRUE(drop_uris(drop, failure)) << failure << app->stderr_text();

  const json drops = app->eval(page_waits +
                               "await wait(() => window.__drops.some((d) => d.type === 'drop'), 'the drop');"
                               "return window.__drops;");
  ASSERT_TRUE(drops.is_array() && !drops.empty()) << drops.dump();
  EXPECT_EQ(drops.front().value("type", ""), "enter");
  const json dropped = drops.back();
  EXPECT_EQ(dropped.value("type", ""), "drop") << drops.dump();
  EXPECT_EQ(dropped["paths"], json::array({first.string(), second.string()}));
  EXPECT_GT(dropped["position"].value("x", 0.0), 0.0);
  EXPECT_GT(dropped["position"].value("y", 0.0), 0.0);
  EXPECT_EQ(app->eval("return location.href;"), home);
  EXPECT_EQ(page_loads_started(*app), loads) << "the dropped file was loaded";
}

// The page's helpers for the key sheet, and a clock for the one-minute
// clearing: timers of a minute or more are held until the test lets them run.
const std::string key_sheet =
    page_waits + "await loaded(); const H = window.__velunHarness;"
    "const button = (text) => [...document.querySelectorAll('dialog button')]"
    "  .find(b => b.textContent.trim() === text && !b.disabled);"
    "if (!H) throw new Error('the harness page did not load');";

const std::string held_clock =
    "if (!window.__held) { window.__held = []; const later = window.setTimeout;"
    "  window.setTimeout = (fn, ms, ...args) => ms >= 60000 ? (window.__held.push(() => fn(...args)), -1)"
    "                                                       : later(fn, ms, ...args); }";

struct Clipboard {
  Desktop& desktop;
  // What another application reads from the desktop's clipboard (target: a
  // type of the offer, or "" for the text).
  std::string read(const std::string& target = "") {
    const fs::path out = desktop.root() / "clipboard.txt";
    fs::remove(out);
    std::string command = "xclip -selection clipboard -o";
    if (!target.empty()) command += " -t " + target;
    desktop.run_tool("sh", {"-c", command + " > '" + out.string() + "' 2>/dev/null"});
    return read_text(out);
  }
  // Another application copies text.
  void copy(const std::string& text) {
    desktop.run_tool("sh", {"-c", "printf %s '" + text + "' | xclip -selection clipboard -i"});
  }
};

TEST(ShellWindow, TheCopiedRecoveryKeyIsSecretAndTakenOffAfterAMinuteUnlessReplaced) {
  velun_test::TestService service;
  const ServiceArgs reach(service, true);
  KeyringDesktop computer(reach.args);
  Process& app = *computer.app;
  Clipboard clipboard{computer.desktop};

  const json shown = app.eval(
      key_sheet + held_clock +
      // Every clipboard call as it is made, and its answer once it came.
      "window.__calls = [];"
      "window.__count = (name) => window.__calls.filter((c) => c.name === name && c.done).length;"
      "for (const name of ['readText', 'writeText']) {"
      "  const real = navigator.clipboard[name].bind(navigator.clipboard);"
      "  navigator.clipboard[name] = (...args) => { const call = {name, args}; window.__calls.push(call);"
      "    return real(...args).then((v) => { call.value = v; call.done = true; tested(); return v; }); }; }"
      "H.mountKeySetup(new H.api.ApiClient(undefined, 'tok'), '5b0e7d2a-9c41-4f3e-8a6b-1d2c3e4f5a6b').catch(() => {});"
      "(await wait(() => button('Create recovery key'), 'the create button')).click();"
      "const key = (await wait(() => document.querySelector('dialog .recovery-key'), 'the key')).textContent;"
      "(await wait(() => button('Copy'), 'copy')).click();"
      "await wait(() => button('Copied'), 'the copied label');"
      "return {key, held: window.__held.length};",
      std::chrono::seconds(120));
  const std::string key = shown.value("key", "");
  ASSERT_EQ(key.size(), 69u) << shown.dump() << app.stderr_text();
  EXPECT_EQ(shown.value("held", 0), 1) << "the clearing was not scheduled";
  EXPECT_EQ(clipboard.read(), key);
  EXPECT_EQ(clipboard.read("x-kde-passwordManagerHint"), "secret");

  // The minute passes: the clipboard still holds the key and is emptied.
  app.eval(key_sheet + "const writes = window.__count('writeText');"
           "window.__held.splice(0).forEach((run) => run());"
           "await wait(() => window.__count('writeText') > writes, 'the clearing write');"
           "return true;");
  EXPECT_EQ(clipboard.read(), "");

  // Copied again, then replaced by another application: the clearing leaves
  // the other text alone.
  app.eval(key_sheet + "const writes = window.__count('writeText');"
           "(await wait(() => button('Copied'), 'copy')).click();"
           "await wait(() => window.__count('writeText') > writes, 'the second copy');"
           "return true;");
  ASSERT_EQ(clipboard.read(), key);
  clipboard.copy("copied elsewhere");
  ASSERT_EQ(clipboard.read(), "copied elsewhere");
  const json cleared = app.eval(
      key_sheet +
      "const reads = window.__count('readText');"
      "window.__held.splice(0).forEach((run) => run());"
      "await wait(() => window.__count('readText') > reads, 'the clearing read');"
      "await nextTurn();"  // the clearing's next step has run: a write would have been asked for
      "return window.__calls.slice(-1)[0];");
  EXPECT_EQ(cleared.value("name", ""), "readText") << "the clearing wrote to the clipboard: " << cleared.dump();
  EXPECT_EQ(cleared.value("value", ""), "copied elsewhere");
  EXPECT_EQ(clipboard.read(), "copied elsewhere");
}

TEST(ShellWindow, APrintThatFailsShowsThePrintErrorInTheKeySheet) {
  velun_test::TestService service;
  const ServiceArgs reach(service, true);
  auto args = reach.args;
  // A printer that cannot write its output: the folder does not exist.
  args.insert(args.end(), {"--print-to", "/nonexistent/velun/recovery-key.pdf"});
  KeyringDesktop computer(args);
  const json shown = computer.app->eval(
      key_sheet +
      "H.mountKeySetup(new H.api.ApiClient(undefined, 'tok'), '5b0e7d2a-9c41-4f3e-8a6b-1d2c3e4f5a6b').catch(() => {});"
      "(await wait(() => button('Create recovery key'), 'the create button')).click();"
      "await wait(() => document.querySelector('dialog .recovery-key'), 'the key');"
      "(await wait(() => button('Print'), 'print')).click();"
      "return (await wait(() => document.querySelector('dialog .field-error'), 'the error line')).textContent;",
      std::chrono::seconds(120));
  EXPECT_EQ(shown, "Could not print the key. Write it down or copy it.");
  const auto printed = computer.app->wait_event("printed");
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->value("ok", true), false) << printed->dump();
}

TEST(ShellWindow, TheRunningApplicationCannotBeDumped) {
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  ASSERT_TRUE(app->wait_event("ready")) << app->stderr_text();
  const json process = app->request({{"process", true}}).value("value", json());
  EXPECT_EQ(process.value("dumpable", -1), 0);
  EXPECT_EQ(process.value("coreLimit", -1), 0);
  // Seen from outside: no core of any size.
  const std::string limits = read_text("/proc/" + std::to_string(process.value("pid", 0)) + "/limits");
  EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;
}

TEST(ShellWindow, ARestartThatCannotStartTheProgramAgainIsRefused) {
  Desktop desktop;
  // A program file of our own, which can then stop being executable.
  const fs::path program = desktop.root() / "velun-test";
  fs::copy_file(VELUN_TEST_BINARY, program);
  Process app(program.string(), {}, desktop.env());
  wait_until_painted(app);
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const json restarted = app.eval(
      "try { return {ok: await window.__VELUN_INTERNALS__.invoke('plugin:process|restart', {})}; }"
      " catch (e) { return {error: e}; }");
  EXPECT_EQ(restarted, (json{{"error", "restart_failed"}}));
  EXPECT_FALSE(app.wait_event("exit-requested", 0ms)) << "the application ended for a restart that cannot happen";
  EXPECT_EQ(app.eval("return document.title;"), "Velun");
}

TEST(ShellWindow, ASessionBusThatRefusesTheApplicationEndsItsStartWith101) {
  Desktop desktop;
  const fs::path socket = desktop.root() / "refusing-bus";
  const fs::path config = desktop.root() / "refusing-bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << socket.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/><deny own=\"app.velun.desktop\"/></policy></busconfig>\n";
  Process bus("dbus-daemon", {"--config-file=" + config.string(), "--nofork"}, desktop.env());
  ASSERT_TRUE(wait_for_file(desktop.root(), [&] { return fs::exists(socket); })) << bus.stderr_text();

  auto env = desktop.env();
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket.string();
  Process app(VELUN_BINARY, {}, env);
  EXPECT_EQ(app.wait_exit(), 101) << app.stderr_text();
  const std::string said = app.stderr_text();
  EXPECT_TRUE(said.starts_with("Failed to setup app: ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(ShellWindow, AReplyStreamedInOneByteSegmentsArrivesWholeInFewMessages) {
  constexpr int segments = 100'000;
  velun_test::TestService service;
  json chunks = json::array();
  std::string expected;
  for (int i = 0; i < segments; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    expected.push_back(c);
    chunks.push_back({{"text", std::string(1, c)}});
  }
  service.script(json{{"method", "POST"},
                      {"path", "/ai/messages"},
                      {"reply", {{"status", 200},
                                 {"headers", json::array({json::array({"content-type", "text/event-stream"})})},
                                 {"chunks", chunks}}}}
                     .dump());
  const ServiceArgs reach(service, false);
  Desktop desktop;
  auto app = desktop.start_test_flavour(reach.args);
  wait_until_painted(*app);
  const json received = app->eval(
      "const shell = window.__VELUN_INTERNALS__;"
      "let messages = 0; let text = ''; let ended;"
      "const done = new Promise((resolve) => (ended = resolve));"
      "const channel = shell.transformCallback((m) => {"
      "  messages++;"
      "  if (m instanceof ArrayBuffer) text += new TextDecoder().decode(m);"
      "  else if (m.type === 'end') ended();"
      "});"
      "await shell.invoke('api_stream', {id: 'stream-1', request: {url: 'https://api.velun.app/ai/messages',"
      " method: 'POST', headers: {'content-type': 'application/json'}, body: '{}', timeoutMs: 120000},"
      " idleTimeoutMs: 60000, events: '__CHANNEL__:' + channel});"
      "await done;"
      "return {messages, length: text.length, text};",
      std::chrono::seconds(120));
  EXPECT_EQ(received.value("length", 0), segments);
  EXPECT_EQ(received.value("text", ""), expected);
  std::cout << "100000 one-byte segments arrived in " << received.value("messages", 0) << " channel messages"
            << std::endl;
  EXPECT_LE(received.value("messages", segments), 300) << "the page was flooded with tiny messages";
}

}  // namespace
}  // namespace window_test
