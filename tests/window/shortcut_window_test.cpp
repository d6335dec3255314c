// The quick-upload shortcut in the real window: registered through the
// command, a press anywhere on the desktop sends the action "files" once,
// and a shortcut turned off sends nothing.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"

namespace window_test {
namespace {

const std::string record_actions = page_waits + keep_event("desktop://action", "__actions") + "return true;";

std::string set_shortcut(const json& shortcut) {
  return "try { return await window.__VELUN_INTERNALS__.invoke('desktop_set_shortcut', { shortcut: " +
         shortcut.dump() + " }); } catch (e) { return { error: e }; }";
}

json actions_after(Process& app, std::size_t count) { return entries_after(app, "__actions", count); }

TEST(GlobalShortcut, APressSendsFilesOnceAndATurnedOffShortcutNothing) {
  Desktop desktop;
  auto app = desktop.start_test_flavour(scripted_page_args());
  wait_until_painted(*app);
  ASSERT_EQ(app->eval(record_actions), true);

  ASSERT_EQ(app->eval(set_shortcut("Control+Alt+Super+KeyK")), nullptr) << app->stderr_text();
  ASSERT_EQ(desktop.run_tool("xdotool", {"key", "ctrl+alt+super+k"}), 0);
  EXPECT_EQ(actions_after(*app, 1), json::array({"files"}));

  // Off: the same press reaches nobody. A second shortcut pressed after it
  // shows that the desktop's keys have been handled up to that point.
  ASSERT_EQ(app->eval(set_shortcut(nullptr)), nullptr);
  ASSERT_EQ(desktop.run_tool("xdotool", {"key", "ctrl+alt+super+k"}), 0);
  ASSERT_EQ(app->eval(set_shortcut("Alt+F12")), nullptr);
  ASSERT_EQ(desktop.run_tool("xdotool", {"key", "alt+F12"}), 0);
  EXPECT_EQ(actions_after(*app, 2), json::array({"files", "files"}));

  // Refused texts never reach the desktop.
  EXPECT_EQ(app->eval(set_shortcut("Control+KeyC")), json({{"error", "desktop_shortcut_invalid"}}));
}

}  // namespace
}  // namespace window_test
