// Assistant notifications in the real application, with a notification
// server of the test's own on the test's session bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bus_services.hpp"
#include "harness.hpp"
#include "x_watch.hpp"

namespace window_test {
namespace {

constexpr const char* conversation = "3F2504E04F8911D39A0C0305E82C3301";
constexpr const char* lower = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

const std::string record_events = page_waits + keep_event("assistant://notification-click", "__clicks") +
                                  keep_event("assistant://notification-window", "__window") + "return true;";

std::string invoke(const std::string& command, const json& args) {
  return "return await window.__VELUN_INTERNALS__.invoke(" + json(command).dump() + ", " + args.dump() +
         ").catch((e) => 'error: ' + e);";
}

json notice(const std::string& title, const std::string& body = "body") {
  return {{"notice", {{"conversationId", conversation}, {"title", title}, {"body", body}}}};
}

struct Running {
  Desktop desktop;
  std::unique_ptr<NotificationServer> server;
  std::unique_ptr<Process> app;
  explicit Running(bool with_server = true) {
    if (with_server) {
      server = std::make_unique<NotificationServer>(desktop.env().at("DBUS_SESSION_BUS_ADDRESS"));
      EXPECT_TRUE(server->ready());
    }
    app = desktop.start_test_flavour();
    wait_until_painted(*app);
    EXPECT_EQ(app->eval(record_events), true) << app->stderr_text();
  }
  // The pointer leaves the window, and the keyboard focus with it.
  // Showing the window gave it the input focus outright; handing the focus
  // back to the pointer first lets it follow the pointer out (there is no
  // window manager to move it).
  void unfocus() {
    ASSERT_EQ(desktop.run_tool("sh", {"-c", "xdotool windowfocus \"$(xwininfo -root | awk '/Window id/ {print $4}')\""}),
              0);
    ASSERT_EQ(desktop.run_tool("xdotool", {"mousemove", "--sync", "1919", "1079"}), 0);
    wait_focus(false);
  }
  void focus() {
    const json view = app->request({{"window", "main"}}).at("value").at("view");
    const int x = view.at("x").get<int>() + view.at("width").get<int>() / 2;
    const int y = view.at("y").get<int>() + view.at("height").get<int>() / 2;
    ASSERT_EQ(desktop.run_tool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
              0);
    wait_focus(true);
  }
  // The page hears of the focus after the window has changed its own state.
  void wait_focus(bool focused) {
    ASSERT_EQ(app->eval(page_waits + "return focused(" + (focused ? "true" : "false") + ");"), true);
    ASSERT_EQ(app->request({{"window", "main"}}).at("value").at("focused").get<bool>(), focused);
  }
  json list(const char* name) { return app->eval(std::string("return window.") + name + ";"); }
};

TEST(Notifications, OnePerConversationAndAClickOpensIt) {
  Running r;
  r.unfocus();
  EXPECT_EQ(r.app->eval(invoke("assistant_notification_permission", {{"request", false}})), "granted");
  EXPECT_EQ(r.app->eval(invoke("assistant_notification_attention", json::object())),
            json::parse(R"({"visible":true,"focused":false,"native":true})"));
  ASSERT_EQ(r.app->eval(invoke("assistant_notification_send", notice("First"))), nullptr) << r.app->stderr_text();
  ASSERT_EQ(r.app->eval(invoke("assistant_notification_send", notice("Second"))), nullptr);
  ASSERT_TRUE(r.server->wait_posted(2, 10s));
  const auto posted = r.server->posted();
  ASSERT_EQ(posted.size(), 2U);
  EXPECT_EQ(posted[0].summary, "First");
  EXPECT_EQ(posted[1].summary, "Second");
  EXPECT_EQ(posted[1].replaces, posted[0].id);  // replaced, not added
  EXPECT_NE(std::find(posted[0].actions.begin(), posted[0].actions.end(), "default"), posted[0].actions.end());

  // A click opens the conversation once; the server then closes the
  // notification, which says nothing more.
  ASSERT_TRUE(r.server->click(posted[1].id));
  ASSERT_TRUE(r.server->dismiss(posted[1].id));
  EXPECT_EQ(entries_after(*r.app, "__clicks", 1), json::array({lower}));
  // A notification dismissed without a click opens nothing.
  ASSERT_EQ(r.app->eval(invoke("assistant_notification_send", notice("Third"))), nullptr);
  ASSERT_TRUE(r.server->wait_posted(3, 10s));
  ASSERT_TRUE(r.server->dismiss(r.server->posted()[2].id));
  // Losing the focus said nothing either; gaining it does.
  r.focus();
  EXPECT_EQ(entries_after(*r.app, "__window", 1), json::array({"focus"}));
  EXPECT_EQ(r.list("__clicks"), json::array({lower}));
}

TEST(Notifications, TheLimitsAreCheckedBeforeAnythingIsPosted) {
  Running r;
  r.unfocus();
  std::string letters;
  for (int i = 0; i < 101; ++i) letters += "ł";
  for (const auto& args : {notice(std::string(201, 'a')), notice(letters), notice(""), notice("t", std::string(501, 'b'))}) {
    EXPECT_EQ(r.app->eval(invoke("assistant_notification_send", args)), "error: invalid_request");
  }
  ASSERT_EQ(r.app->eval(invoke("assistant_notification_send", notice(std::string(200, 'a'), std::string(500, 'b')))),
            nullptr);
  ASSERT_TRUE(r.server->wait_posted(1, 10s));
  EXPECT_EQ(r.server->posted().size(), 1U);
}

TEST(Notifications, WhileTheUserLooksAtTheWindowNothingIsPostedAndTheEarlierOneCloses) {
  Running r;
  r.unfocus();
  ASSERT_EQ(r.app->eval(invoke("assistant_notification_send", notice("First"))), nullptr);
  ASSERT_TRUE(r.server->wait_posted(1, 10s));
  r.focus();
  ASSERT_EQ(r.app->eval(invoke("assistant_notification_send", notice("Second"))), nullptr);
  ASSERT_TRUE(r.server->wait_closed(1, 10s));
  EXPECT_EQ(r.server->closed(), std::vector<std::uint32_t>{r.server->posted()[0].id});
  EXPECT_EQ(r.server->posted().size(), 1U);
}

TEST(Notifications, AMinimisedWindowIsNotLookedAt) {
  Running r;
  const std::string xid = std::to_string(r.app->request({{"window", "main"}}).at("value").at("xid").get<std::uint64_t>());
  // Minimising takes a window manager: the simplest one, which frames the
  // window it finds (made on the root, so the wait ends on its frame).
  // Xvfb has only its built-in "fixed" font.
  const std::filesystem::path twmrc = r.desktop.root() / "twmrc";
  std::ofstream(twmrc) << "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                          "IconManagerFont \"fixed\"\nRandomPlacement\n";
  Process manager("twm", {"-display", r.desktop.display(), "-f", twmrc.string()}, r.desktop.env());
  const std::string framed = "xwininfo -id " + xid + " -tree | grep -q 'Parent window id: .*(the root window)'";
  ASSERT_TRUE(wait_windows(r.desktop.display(), [&] { return r.desktop.run_tool("sh", {"-c", framed}) != 0; }))
      << manager.stderr_text();
  ASSERT_EQ(r.desktop.run_tool("xdotool", {"windowminimize", "--sync", xid}), 0);
  // The page hears of it after the window has taken its new state.
  ASSERT_EQ(r.app->eval("if (document.visibilityState !== 'hidden') await new Promise((resolve) =>"
                        "  document.addEventListener('visibilitychange', resolve, { once: true }));"
                        "return document.visibilityState;"),
            "hidden");
  EXPECT_EQ(r.app->eval(invoke("assistant_notification_attention", json::object())),
            json::parse(R"({"visible":false,"focused":false,"native":true})"));
}

// A service that answers slowly holds no thread of the window: while the
// permission question and a notice wait for it, the window answers at
// once, and both end as the service answers.
TEST(Notifications, ASlowServiceLeavesTheWindowAnswering) {
  Running r;
  r.unfocus();
  r.server->hold(true);
  ASSERT_EQ(r.app->eval("const invoke = window.__VELUN_INTERNALS__.invoke;"
                        "window.__slow = Promise.all([invoke('assistant_notification_permission', {request: true}),"
                        "  invoke('assistant_notification_send', " + notice("Slow").dump() + ")])"
                        "  .catch((e) => 'error: ' + e);"
                        "return true;"),
            true);
  ASSERT_TRUE(r.server->wait_held(2, 10s)) << "the service was not asked";
  // The window's own work goes on meanwhile (a bound, far below any time-out
  // of a blocked call).
  EXPECT_EQ(r.app->eval(invoke("assistant_notification_attention", json::object()), 5s),
            json::parse(R"({"visible":true,"focused":false,"native":true})"));
  EXPECT_EQ(r.app->request({{"window", "main"}}, 5s).value("ok", false), true);
  r.server->hold(false);
  EXPECT_EQ(r.app->eval("return await window.__slow;"), json::parse(R"(["granted", null])"));
  ASSERT_TRUE(r.server->wait_posted(1, 10s));
  EXPECT_EQ(r.server->posted()[0].summary, "Slow");
}

TEST(Notifications, WithoutAServerThePermissionIsDeniedAndNothingIsPosted) {
  Running r(false);
  r.unfocus();
  EXPECT_EQ(r.app->eval(invoke("assistant_notification_permission", {{"request", true}})), "denied");
  EXPECT_EQ(r.app->eval(invoke("assistant_notification_send", notice("First"))), nullptr);
}

}  // namespace
}  // namespace window_test
