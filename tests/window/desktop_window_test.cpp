// Desktop integration in the real window: the menu bar above the page and
// its keys (the page sees every key first; the menu acts on what the page
// leaves alone), and the native question before an action that cannot be
// undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.hpp"
#include "x_watch.hpp"

namespace window_test {
namespace {

// The page's side of the test: every "desktop://file-command" payload and
// every key the page saw, in order.
const std::string record_page = page_waits + keep_event("desktop://file-command", "__commands") + R"(
  window.__keys = [];
  window.addEventListener('keydown', (e) => window.__keys.push((e.ctrlKey ? 'Ctrl+' : '') + e.key), true);
  return true;
)";

std::string invoke(const std::string& command, const json& args) {
  return "return await window.__VELUN_INTERNALS__.invoke(" + json(command).dump() + ", " + args.dump() + ");";
}

json labels(const std::string& share) {
  json menu = json::array();
  for (const char* text : {"Ask Assistant", "Hide Velun", "Hide Others", "Show All", "Edit", "Undo", "Redo", "Cut",
                           "Copy", "Paste", "Select All", "Window", "Minimize", "Close Window"}) {
    menu.push_back(text);
  }
  menu.push_back({{"title", "File"},
                  {"view", "View"},
                  {"share", share},
                  {"search", "Search This Folder"},
                  {"refresh", "Refresh"},
                  {"askAi", "Ask Assistant…"}});
  return {{"assistant", "Ask Assistant"},
          {"uploadFiles", "Upload Files…"},
          {"uploadFolder", "Upload Folder…"},
          {"idle", "No transfers"},
          {"open", "Open Velun"},
          {"quit", "Quit Velun"},
          {"menu", menu}};
}

// The item of the menu bar whose label is label, in the submenu at index.
json item_of(const json& bar, std::size_t submenu, const std::string& label) {
  for (const auto& item : bar.at(submenu).at("items")) {
    if (item.value("label", "") == label) return item;
  }
  return nullptr;
}

// Waits until the page has seen count file commands and answers them.
json commands_after(Process& app, std::size_t count) { return entries_after(app, "__commands", count); }

struct Running {
  Desktop desktop;
  std::unique_ptr<Process> app = desktop.start_test_flavour(scripted_page_args());
  Running() {
    wait_until_painted(*app);
    EXPECT_EQ(app->eval(record_page), true) << app->stderr_text();
  }
  json bar() { return app->request({{"menu_bar", "main"}}).at("value"); }
  // Clicks into the page, so that the web view has the keyboard focus.
  void focus_page() {
    const json window = app->request({{"window", "main"}}).at("value");
    const json view = window.at("view");
    const int x = view.at("x").get<int>() + view.at("width").get<int>() / 2;
    const int y = view.at("y").get<int>() + view.at("height").get<int>() / 2;
    ASSERT_EQ(desktop.run_tool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
              0);
  }
  void key(const std::string& keys) { ASSERT_EQ(desktop.run_tool("xdotool", {"key", "--delay", "20", keys}), 0); }
};

TEST(DesktopMenus, BeforeTheLabelsEveryEntryIsEmptyAndFileAndViewAreDisabled) {
  Running running;
  const json bar = running.bar();
  ASSERT_TRUE(bar.is_array()) << running.app->stderr_text();
  ASSERT_EQ(bar.size(), 5U);
  EXPECT_EQ(bar[0].at("label"), "Velun");
  for (std::size_t submenu = 0; submenu < bar.size(); ++submenu) {
    if (submenu > 0) {
      EXPECT_EQ(bar[submenu].at("label"), "");
    }
    for (const auto& item : bar[submenu].at("items")) {
      if (item.contains("separator")) continue;
      EXPECT_EQ(item.at("label"), "") << item;
      if (submenu == 1 || submenu == 3) {
        EXPECT_FALSE(item.at("enabled").get<bool>()) << item;
      }
    }
  }
  // Hide Others and Show All have no counterpart here.
  EXPECT_EQ(bar[0].at("items").size(), 5U) << bar[0];
  EXPECT_EQ(bar[1].at("items").size(), 25U);
  EXPECT_EQ(bar[3].at("items").size(), 5U);
  EXPECT_EQ(bar[0].at("items").back().value("accel", ""), "<Primary>q");
  EXPECT_EQ(bar[3].at("items")[4].value("accel", ""), "<Primary>Up");
  EXPECT_EQ(bar[1].at("items")[19].value("accel", ""), "<Primary>BackSpace");
}

TEST(DesktopMenus, AnEnabledEntryStaysEnabledWhenTheLabelsChange) {
  Running running;
  Process& app = *running.app;
  EXPECT_EQ(app.eval(invoke("desktop_set_file_menu", {{"items", {{{"id", "share"}, {"enabled", true}}}}})), nullptr);
  EXPECT_EQ(app.eval(invoke("tray_set_labels", {{"labels", labels("Share…")}})), nullptr) << app.stderr_text();
  json bar = running.bar();
  EXPECT_EQ(bar[1].at("label"), "File");
  const json share = item_of(bar, 1, "Share…");
  ASSERT_FALSE(share.is_null()) << bar[1];
  EXPECT_TRUE(share.at("enabled").get<bool>());
  EXPECT_FALSE(item_of(bar, 1, "Search This Folder").at("enabled").get<bool>());

  // A new language: the new text, still enabled.
  EXPECT_EQ(app.eval(invoke("tray_set_labels", {{"labels", labels("Udostępnij…")}})), nullptr);
  bar = running.bar();
  ASSERT_FALSE(item_of(bar, 1, "Udostępnij…").is_null()) << bar[1];
  EXPECT_TRUE(item_of(bar, 1, "Udostępnij…").at("enabled").get<bool>());
}

TEST(DesktopMenus, KeysReachThePageFirstAndTheMenuOnlyWhenThePageLeavesThem) {
  Running running;
  Process& app = *running.app;
  const json enabled = json::array({{{"id", "search"}, {"enabled", true}},
                                    {{"id", "refresh"}, {"enabled", true}},
                                    {{"id", "askAI"}, {"enabled", true}}});
  EXPECT_EQ(app.eval(invoke("desktop_set_file_menu", {{"items", enabled}})), nullptr);
  // The page handles Ctrl+K itself: the menu must not run it again.
  app.eval(
      "window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key === 'k') e.preventDefault(); });"
      "return true;");
  running.focus_page();

  // Ctrl+R comes last: once it has arrived, every earlier command has too.
  running.key("ctrl+f");
  running.key("ctrl+k");
  running.key("ctrl+r");
  EXPECT_EQ(commands_after(app, 2), json::array({"search", "refresh"})) << app.stderr_text();
  const json keys = app.eval("return window.__keys;");
  EXPECT_NE(std::find(keys.begin(), keys.end(), "Ctrl+f"), keys.end()) << keys;
  EXPECT_NE(std::find(keys.begin(), keys.end(), "Ctrl+k"), keys.end()) << keys;
}

TEST(DesktopMenus, SelectAllInATextFieldStaysThePages) {
  Running running;
  Process& app = *running.app;
  EXPECT_EQ(app.eval(invoke("desktop_set_file_menu", {{"items", {{{"id", "refresh"}, {"enabled", true}}}}})), nullptr);
  app.eval(
      "const input = document.createElement('input'); input.id = 'typed'; input.value = 'hello world';"
      "input.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:99999';"
      "document.body.appendChild(input);"
      "window.__clicked = new Promise((resolve) => addEventListener('mouseup', resolve, { once: true }));"
      "return true;");
  running.focus_page();
  // The click lands on the field and moves its caret: the caret is set only
  // once the page has seen the click and holds the keyboard focus, or the
  // click could undo it and the keys could go elsewhere.
  app.eval(page_waits +
           "await window.__clicked; await focused(true); const input = document.getElementById('typed'); input.focus();"
      "input.setSelectionRange(3, 3); return true;");
  running.key("ctrl+a");
  running.key("ctrl+r");
  EXPECT_EQ(commands_after(app, 1), json::array({"refresh"}));
  // The menu's select-all reaches the page's editor on a path of its own,
  // which may come after the refresh: wait for the field's selection event.
  EXPECT_EQ(app.eval("const i = document.getElementById('typed');"
                     "const whole = () => i.selectionStart === 0 && i.selectionEnd === 11;"
                     "if (!whole()) await new Promise((resolve) => {"
                     "  const check = () => { if (whole()) { i.removeEventListener('select', check); resolve(); } };"
                     "  i.addEventListener('select', check); });"
                     "return [i.selectionStart, i.selectionEnd];"),
            json::array({0, 11}));
}

// The question before an action that cannot be undone.
struct Asking {
  Running running;
  Process& app = *running.app;
  // Asks without waiting; the answer is read with answer().
  void ask(const std::string& message) {
    app.eval(page_waits + "window.__answer = undefined; window.__VELUN_INTERNALS__.invoke('desktop_confirm_destructive', " +
             json{{"message", message}, {"confirmLabel", "Delete"}, {"cancelLabel", "Cancel"}}.dump() +
             ").then((v) => window.__answer = v, (e) => window.__answer = 'error: ' + e).then(tested); return true;");
  }
  // The first dialog on screen, once its window is there (the dialog comes
  // up with a window of its own on the display).
  json dialog() {
    json shown = nullptr;
    wait_windows(running.desktop.display(), [&] {
      json dialogs = app.request({{"dialogs", true}}).at("value");
      if (!dialogs.empty() && dialogs[0].contains("xid")) shown = dialogs[0];
      return !shown.is_null();
    });
    return shown;
  }
  json answer() {
    return app.eval(page_waits + "return (await wait(() => window.__answer !== undefined && [window.__answer], "
                                 "'the answer')).at(0);");
  }
  void key_in(const json& dialog, const std::string& key) {
    const std::string xid = std::to_string(dialog.at("xid").get<std::uint64_t>());
    ASSERT_EQ(running.desktop.run_tool("xdotool", {"windowfocus", "--sync", xid}), 0);
    running.key(key);
  }
};

TEST(DestructiveQuestion, EscapeAndReturnAnswerNo) {
  Asking asking;
  for (const char* key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    asking.ask("Delete 3 items (2 MB) permanently?");
    const json dialog = asking.dialog();
    ASSERT_FALSE(dialog.is_null()) << asking.app.stderr_text();
    EXPECT_EQ(dialog.at("text"), "Velun");
    EXPECT_EQ(dialog.at("secondary"), "Delete 3 items (2 MB) permanently?");
    EXPECT_TRUE(dialog.at("modal").get<bool>());
    EXPECT_TRUE(dialog.at("transient").get<bool>());
    const json& buttons = dialog.at("buttons");
    ASSERT_EQ(buttons.size(), 2U) << dialog;
    EXPECT_EQ(buttons[0].at("label"), "Cancel");
    EXPECT_TRUE(buttons[0].at("default").get<bool>());
    EXPECT_FALSE(buttons[0].at("destructive").get<bool>());
    EXPECT_EQ(buttons[1].at("label"), "Delete");
    EXPECT_TRUE(buttons[1].at("destructive").get<bool>());
    asking.key_in(dialog, key);
    EXPECT_EQ(asking.answer(), false);
  }
}

TEST(DestructiveQuestion, OnlyTheConfirmButtonAnswersYesAndAnEmptyMessageStillAsks) {
  Asking asking;
  asking.ask("");
  const json dialog = asking.dialog();
  ASSERT_FALSE(dialog.is_null()) << asking.app.stderr_text();
  EXPECT_EQ(dialog.at("text"), "Velun");
  EXPECT_EQ(dialog.at("secondary"), "");
  const json& confirm = dialog.at("buttons").at(1);
  ASSERT_EQ(
      asking.running.desktop.run_tool("xdotool", {"mousemove", "--sync", std::to_string(confirm.at("x").get<int>()),
                                                  std::to_string(confirm.at("y").get<int>()), "click", "1"}),
      0);
  EXPECT_EQ(asking.answer(), true);
  // Menus keep working while and after it was open: the question ran no
  // loop of its own.
  EXPECT_TRUE(asking.app.request({{"dialogs", true}}).at("value").empty());
}

}  // namespace
}  // namespace window_test
