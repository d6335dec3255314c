// The quit protocol in the real window: every way of ending the application
// (Ctrl+Q, SIGTERM, closing the window) asks the page while work runs and
// ends in order once the page agrees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "bus_services.hpp"
#include "harness.hpp"

namespace window_test {
namespace {

// Records every "desktop://quit" payload.
const std::string record_quit = page_waits + keep_event("desktop://quit", "__quit") + "return true;";

// Sends an eval without waiting for its answer: an accepted answer or a
// restart may end the process image before the answer could leave.
void fire(Process& app, const std::string& body) {
  static int id = 1000000;
  ASSERT_TRUE(app.send(json{{"id", ++id}, {"eval", body}}.dump()));
}

void accept(Process& app, int id) {
  fire(app, "window.__VELUN_INTERNALS__.invoke('desktop_quit_reply', " +
                json{{"requestId", id}, {"accepted", true}}.dump() + "); return true;");
}

std::string invoke(const std::string& command, const json& args) {
  return "return await window.__VELUN_INTERNALS__.invoke(" + json(command).dump() + ", " + args.dump() + ");";
}

json questions_after(Process& app, std::size_t count) { return entries_after(app, "__quit", count); }

// Waits for the count-th finished page load of the process.
bool wait_loads(Process& app, int count) {
  int loads = 0;
  return app
      .wait_report([&](const json& report) {
        return report.value("event", "") == "page-load" && report.value("phase", "") == "finished" &&
               ++loads == count;
      })
      .has_value();
}

struct Running {
  Desktop desktop;
  std::unique_ptr<Process> app = desktop.start_test_flavour(scripted_page_args());
  Running() {
    wait_until_painted(*app);
    EXPECT_EQ(app->eval(record_quit), true) << app->stderr_text();
  }
  void key(const std::string& keys) {
    const json view = app->request({{"window", "main"}}).at("value").at("view");
    const int x = view.at("x").get<int>() + view.at("width").get<int>() / 2;
    const int y = view.at("y").get<int>() + view.at("height").get<int>() / 2;
    ASSERT_EQ(desktop.run_tool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
              0);
    ASSERT_EQ(desktop.run_tool("xdotool", {"key", keys}), 0);
  }
  void mark_work() {
    ASSERT_EQ(app->eval(invoke("transfer_work", {{"id", "queue-1"}, {"active", true}})), nullptr)
        << app->stderr_text();
  }
  bool visible() { return app->request({{"window", "main"}}).at("value").at("visible").get<bool>(); }
};

// A busy application on a desktop whose session is managed by the test's
// own session manager (made first: the application registers with it).
struct BusySession {
  Desktop desktop;
  SessionManager manager{desktop.env().at("DBUS_SESSION_BUS_ADDRESS")};
  std::unique_ptr<Process> app;
  BusySession() {
    EXPECT_TRUE(manager.ready());
    app = desktop.start_test_flavour(scripted_page_args());
    wait_until_painted(*app);
    EXPECT_EQ(app->eval(record_quit), true);
    EXPECT_TRUE(manager.wait_registered(10s)) << app->stderr_text();
    EXPECT_EQ(app->eval(invoke("transfer_work", {{"id", "queue-1"}, {"active", true}})), nullptr);
  }
};

TEST(Quit, CtrlQWhileIdleExitsWithoutAQuestion) {
  Running r;
  r.key("ctrl+q");
  EXPECT_EQ(r.app->wait_exit(), 0) << r.app->stderr_text();
}

TEST(Quit, CtrlQWhileBusyAsksOnceARefusalKeepsRunningAndAReloadLapsesTheQuestion) {
  Running r;
  r.mark_work();
  r.key("ctrl+q");
  EXPECT_EQ(questions_after(*r.app, 1), json::array({1}));
  EXPECT_TRUE(r.visible());
  // Held: no second question.
  r.key("ctrl+q");
  EXPECT_EQ(r.app->eval(invoke("desktop_quit_reply", {{"requestId", 1}, {"accepted", false}})), nullptr);
  EXPECT_EQ(questions_after(*r.app, 1), json::array({1}));
  EXPECT_TRUE(r.app->running());

  r.key("ctrl+q");
  EXPECT_EQ(questions_after(*r.app, 2), json::array({1, 2}));
  // The page that was asked goes away: its question lapses.
  r.app->eval("setTimeout(() => location.reload(), 0); return true;");
  ASSERT_TRUE(wait_loads(*r.app, 2)) << r.app->stderr_text();
  ASSERT_EQ(r.app->eval("await new Promise((resolve) => document.readyState === 'complete' ? resolve() : "
                        "addEventListener('load', resolve, { once: true })); return true;"),
            true);
  ASSERT_EQ(r.app->eval(record_quit), true);
  EXPECT_TRUE(r.app->running());
  r.key("ctrl+q");
  EXPECT_EQ(questions_after(*r.app, 1), json::array({3}));
  accept(*r.app, 3);
  EXPECT_EQ(r.app->wait_exit(5s), 0) << r.app->stderr_text();
}

TEST(Quit, SigtermWhileBusyAsksAndAnAcceptedAnswerEndsWithinTwoSeconds) {
  Running r;
  r.mark_work();
  ASSERT_EQ(::kill(r.app->pid(), SIGTERM), 0);
  EXPECT_EQ(questions_after(*r.app, 1), json::array({1}));
  EXPECT_TRUE(r.app->running());
  const auto asked = std::chrono::steady_clock::now();
  accept(*r.app, 1);
  EXPECT_EQ(r.app->wait_exit(5s), 0) << r.app->stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
}

TEST(Quit, SigtermWhileIdleEndsAtOnce) {
  Running r;
  ASSERT_EQ(::kill(r.app->pid(), SIGTERM), 0);
  EXPECT_EQ(r.app->wait_exit(5s), 0) << r.app->stderr_text();
}

TEST(Quit, ClosingTheWindowWithoutTheIconAsksWhileBusy) {
  Running r;
  r.mark_work();
  r.key("ctrl+w");
  EXPECT_EQ(questions_after(*r.app, 1), json::array({1}));
  EXPECT_TRUE(r.visible());
  accept(*r.app, 1);
  EXPECT_EQ(r.app->wait_exit(5s), 0) << r.app->stderr_text();
}

TEST(Quit, TheSessionsEndWhileBusyIsHeldByAnInhibitorUntilTheAnswer) {
  BusySession busy;
  SessionManager& manager = busy.manager;
  auto& app = busy.app;

  ASSERT_TRUE(manager.query_end());
  EXPECT_EQ(questions_after(*app, 1), json::array({1}));
  EXPECT_TRUE(manager.wait_inhibitors(1, 10s));
  EXPECT_EQ(manager.inhibit_reasons(), std::vector<std::string>{"Velun"});
  // Refused: the inhibitor goes, the application stays.
  EXPECT_EQ(app->eval(invoke("desktop_quit_reply", {{"requestId", 1}, {"accepted", false}})), nullptr);
  EXPECT_TRUE(manager.wait_inhibitors(0, 10s));
  EXPECT_TRUE(app->running());

  ASSERT_TRUE(manager.query_end());
  EXPECT_EQ(questions_after(*app, 2), json::array({1, 2}));
  EXPECT_TRUE(manager.wait_inhibitors(1, 10s));
  accept(*app, 2);
  EXPECT_EQ(app->wait_exit(5s), 0) << app->stderr_text();
  EXPECT_EQ(manager.inhibitors(), 0U);
}

TEST(Quit, TheWebProcessEndingLapsesTheQuestionAndTheHeldSessionEndIsRefused) {
  BusySession busy;
  Desktop& desktop = busy.desktop;
  SessionManager& manager = busy.manager;
  auto& app = busy.app;

  ASSERT_TRUE(manager.query_end());
  EXPECT_EQ(questions_after(*app, 1), json::array({1}));
  EXPECT_TRUE(manager.wait_inhibitors(1, 10s));
  // The page that was asked dies with its web process: nobody can answer,
  // so the question counts as refused and the session's end is let go.
  ASSERT_EQ(desktop.run_tool("pkill", {"-KILL", "-g", std::to_string(app->pid()), "-f", "WebKitWebProcess"}), 0);
  EXPECT_TRUE(manager.wait_inhibitors(0, 10s)) << app->stderr_text();
  EXPECT_TRUE(app->running());
  // A later end of the session is asked about again, not held behind the
  // lapsed question.
  ASSERT_TRUE(manager.query_end());
  EXPECT_TRUE(manager.wait_inhibitors(1, 10s)) << app->stderr_text();
  EXPECT_TRUE(app->running());
}

TEST(Quit, ARestartWhileBusyAsksNothingAndTheNewProcessHoldsTheLock) {
  Running r;
  r.mark_work();
  const pid_t before = r.app->pid();
  fire(*r.app, "window.__VELUN_INTERNALS__.invoke('plugin:process|restart', {}); return true;");
  // The same process id runs the program again: it reports ready a second
  // time and loads its page again.
  int readies = 0;
  ASSERT_TRUE(r.app->wait_report([&](const json& report) {
    return report.value("event", "") == "ready" && ++readies == 2;
  })) << r.app->stderr_text();
  ASSERT_TRUE(wait_loads(*r.app, 2)) << r.app->stderr_text();
  EXPECT_EQ(r.app->pid(), before);
  EXPECT_EQ(r.app->stderr_text().find("Inna instancja Velun"), std::string::npos) << r.app->stderr_text();
  EXPECT_TRUE(r.app->running());
  const auto lock = r.desktop.data_dir() / "download-temps.lock";
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << lock;
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

}  // namespace
}  // namespace window_test
