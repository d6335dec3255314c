// The status icon in the real application, with a status notifier watcher
// and host of the test's own on the test's session bus: the item registers
// when the page enables the icon, its menu routes each entry, and without a
// watcher there is no icon and closing the window quits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.hpp"
#include "status_notifier.hpp"
#include "x_watch.hpp"

namespace window_test {
namespace {

std::string invoke(const std::string& command, const json& args) {
  return "return await window.__VELUN_INTERNALS__.invoke(" + json(command).dump() + ", " + args.dump() + ");";
}

const json tray_labels = {
    {"assistant", "Ask Assistant"},
    {"uploadFiles", "Upload Files…"},
    {"uploadFolder", "Upload Folder…"},
    {"idle", "No transfers"},
    {"open", "Open Velun"},
    {"quit", "Quit Velun"},
    {"menu", json::array({"Ask Assistant", "Hide", "Hide Others", "Show All", "Edit", "Undo", "Redo", "Cut", "Copy",
                          "Paste", "Select All", "Window", "Minimize", "Close Window"})}};

const std::string record_actions = page_waits + keep_event("desktop://action", "__actions") + "return true;";

json actions_after(Process& app, std::size_t count) { return entries_after(app, "__actions", count); }

bool visible(Process& app) { return app.request({{"window", "main"}}).at("value").at("visible").get<bool>(); }

void close_main_window(Desktop& desktop, Process& app) {
  const json view = app.request({{"window", "main"}}).at("value").at("view");
  const int x = view.at("x").get<int>() + view.at("width").get<int>() / 2;
  const int y = view.at("y").get<int>() + view.at("height").get<int>() / 2;
  ASSERT_EQ(desktop.run_tool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
            0);
  // Close Window of the Window menu.
  ASSERT_EQ(desktop.run_tool("xdotool", {"key", "ctrl+w"}), 0);
}

const StatusNotifierHost::MenuEntry* entry(const std::vector<StatusNotifierHost::MenuEntry>& menu,
                                           const std::string& label) {
  auto it = std::ranges::find(menu, label, &StatusNotifierHost::MenuEntry::label);
  return it == menu.end() ? nullptr : &*it;
}

TEST(StatusIcon, RegistersWithTheWatcherAndRoutesItsMenu) {
  Desktop desktop;
  StatusNotifierHost host(desktop.env().at("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(host.ready());
  auto app = desktop.start_test_flavour(scripted_page_args());
  wait_until_painted(*app);
  ASSERT_EQ(app->eval(record_actions), true);
  ASSERT_EQ(app->eval(invoke("tray_set_labels", {{"labels", tray_labels}})), nullptr) << app->stderr_text();

  EXPECT_EQ(app->eval(invoke("desktop_set_tray", {{"enabled", false}})),
            json::parse(R"({"supported":true,"enabled":false})"));
  EXPECT_EQ(app->eval(invoke("desktop_set_tray", {{"enabled", true}})),
            json::parse(R"({"supported":true,"enabled":true})"))
      << app->stderr_text();
  const auto item = host.wait_item(std::chrono::seconds(30));
  ASSERT_TRUE(item) << app->stderr_text();
  EXPECT_EQ(host.item_count(), 1U);
  EXPECT_EQ(host.property(*item, "Id"), "velun");
  EXPECT_EQ(host.property(*item, "Status"), "Active");
  EXPECT_EQ(host.property(*item, "IconName"), "velun-tray-symbolic");
  EXPECT_TRUE(std::filesystem::exists(desktop.cache_dir() / "tray/velun-tray-symbolic.png"));

  // Until the page is ready, the quick uploads cannot be chosen.
  auto menu = host.menu(*item);
  ASSERT_NE(entry(menu, "Upload Files…"), nullptr) << menu.size();
  EXPECT_FALSE(entry(menu, "Upload Files…")->enabled);
  EXPECT_FALSE(entry(menu, "Upload Folder…")->enabled);
  EXPECT_FALSE(entry(menu, "No transfers")->enabled);
  EXPECT_TRUE(entry(menu, "Ask Assistant")->enabled);
  ASSERT_EQ(app->eval(invoke("desktop_ready", json::object())), nullptr);
  menu = host.menu(*item);
  EXPECT_TRUE(entry(menu, "Upload Files…")->enabled);

  // The status line and the title follow the summary.
  ASSERT_EQ(app->eval(invoke("tray_set_summary", {{"status", "Uploading 2 files"}, {"percent", 37}, {"active", true}})),
            nullptr);
  EXPECT_EQ(host.property(*item, "XAyatanaLabel"), "37%");
  EXPECT_NE(entry(host.menu(*item), "Uploading 2 files"), nullptr);

  for (const auto& [label, action] : {std::pair{"Upload Files…", "files"}, std::pair{"Upload Folder…", "folder"},
                                      std::pair{"Ask Assistant", "assistant"}}) {
    ASSERT_TRUE(host.click(*item, entry(menu, label)->id)) << label;
  }
  ASSERT_TRUE(host.click(*item, entry(menu, "No transfers")->id));
  // With the icon on, closing the window hides it; the menu shows it again.
  close_main_window(desktop, *app);
  EXPECT_EQ(actions_after(*app, 3), json::array({"files", "folder", "assistant"}));
  EXPECT_TRUE(wait_windows(desktop.display(), [&] { return !visible(*app); }));
  EXPECT_TRUE(app->running());
  ASSERT_TRUE(host.click(*item, entry(menu, "Open Velun")->id));
  EXPECT_TRUE(wait_windows(desktop.display(), [&] { return visible(*app); }));

  // Hidden, not destroyed.
  EXPECT_EQ(app->eval(invoke("desktop_set_tray", {{"enabled", false}})),
            json::parse(R"({"supported":true,"enabled":false})"));
  EXPECT_EQ(host.property(*item, "Status"), "Passive");

  ASSERT_TRUE(host.click(*item, entry(menu, "Quit Velun")->id));
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST(StatusIcon, WithoutAWatcherThereIsNoIconAndClosingTheWindowQuits) {
  Desktop desktop;
  auto app = desktop.start_test_flavour(scripted_page_args());
  wait_until_painted(*app);
  EXPECT_EQ(app->eval(invoke("desktop_set_tray", {{"enabled", true}})),
            json::parse(R"({"supported":false,"enabled":false})"));
  // The warning line reaches us through the pipe a moment after the reply.
  const std::string warning = "[WARN] Nie udało się utworzyć ikony paska menu: ";
  EXPECT_TRUE(app->wait_stderr([&](const std::string& text) { return text.find(warning) != std::string::npos; }))
      << app->stderr_text();
  close_main_window(desktop, *app);
  EXPECT_EQ(app->wait_exit(), 0);
}

}  // namespace
}  // namespace window_test
