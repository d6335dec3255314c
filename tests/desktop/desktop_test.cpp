// The desktop state without a window: the label readers, the first menu bar
// and tray menu, the labels and the transfer summary, showing and hiding the
// status icon, the routing of menu events and the close of the main window.
#include "desktop/desktop.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/desktop_app.hpp"
#include "desktop/platform/platform.hpp"
#include "support/command_call.hpp"

namespace velun_lib::desktop {
namespace {

using nlohmann::json;
using velun_shell::MenuItem;

json fourteen() {
  json texts = json::array();
  for (int i = 0; i < 14; ++i) texts.push_back("m" + std::to_string(i));
  return texts;
}

json labels_object() {
  return {{"assistant", "Ask Assistant"},
          {"uploadFiles", "Upload Files…"},
          {"uploadFolder", "Upload Folder…"},
          {"idle", "No transfers"},
          {"open", "Open Velun"},
          {"quit", "Quit Velun"},
          {"menu", fourteen()}};
}

struct Started {
  desktop_test::DesktopApp app;
  std::shared_ptr<Desktop> desktop;
  Started() {
    EXPECT_TRUE(setup(app, "main"));
    desktop = app.states().state<Desktop>();
  }
  std::string status() const { return desktop->items[TransferStatus]->text(); }
};

class FakeWindow final : public velun_shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override { return {}; }
  void hide() override { hidden = true; }
  void focus() override {}
  void set_size(int, int) override {}
  void set_min_size(int, int) override {}
  void move(int, int) override {}
  void center() override {}
  velun_shell::Geometry geometry() const override { return {}; }
  bool is_visible() const override { return !hidden; }
  bool is_focused() const override { return false; }
  bool hidden = false;

 private:
  std::string label_;
};

TEST(MenuLabelsReader, ObjectAndArrayForms) {
  json object = {{"assistant", "A"}, {"hide", "H"},   {"hideOthers", "HO"}, {"showAll", "SA"},     {"edit", "E"},
                 {"undo", "U"},      {"redo", "R"},   {"cut", "C"},         {"copy", "Co"},        {"paste", "P"},
                 {"selectAll", "S"}, {"window", "W"}, {"minimize", "M"},    {"closeWindow", "CW"}, {"unknown", 1}};
  auto read = read_menu_labels(object);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->closeWindow, "CW");
  EXPECT_EQ(read->file.search, "") << "no file: every File-menu text empty";

  object["file"] = {{"search", "Search This Folder"}, {"whatever", "x"}};
  read = read_menu_labels(object);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->file.search, "Search This Folder");
  object.erase("hide");
  EXPECT_FALSE(read_menu_labels(object));

  json array = fourteen();
  read = read_menu_labels(array);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->assistant, "m0");
  EXPECT_EQ(read->closeWindow, "m13");
  array.push_back(json{{"title", "File"}});
  read = read_menu_labels(array);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->file.title, "File");
  array.push_back("one too many");
  EXPECT_FALSE(read_menu_labels(array));
  json thirteen = fourteen();
  thirteen.erase(thirteen.size() - 1);
  EXPECT_FALSE(read_menu_labels(thirteen));
  json wrong = fourteen();
  wrong[3] = 3;
  EXPECT_FALSE(read_menu_labels(wrong));
}

TEST(LabelsReader, SevenValuesAsObjectOrArrayAndNoKeyTwice) {
  auto read = read_labels(labels_object());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->quit, "Quit Velun");
  EXPECT_EQ(read->menu.minimize, "m12");

  json array = {"a", "f", "d", "i", "o", "q", fourteen()};
  read = read_labels(array);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->idle, "i");
  json six = array;
  six.erase(six.size() - 1);
  EXPECT_FALSE(read_labels(six));
  json eight = array;
  eight.push_back("x");
  EXPECT_FALSE(read_labels(eight));
  json no_menu = labels_object();
  no_menu.erase("menu");
  EXPECT_FALSE(read_labels(no_menu));

  Started started;
  const std::string twice = R"({"labels": {"assistant": "a", "assistant": "b", "uploadFiles": "f",
      "uploadFolder": "d", "idle": "i", "open": "o", "quit": "q", "menu": )" +
                            fourteen().dump() + "}}";
  auto reply = velun_test::call_command(started.app, "tray_set_labels", twice);
  EXPECT_EQ(reply.kind, velun_shell::ReplyValue::Kind::Error);
  EXPECT_EQ(json::parse(reply.json).get<std::string>().rfind(
                "invalid args `labels` for command `tray_set_labels`: duplicate field `assistant`", 0),
            0U)
      << reply.json;
  EXPECT_EQ(started.desktop->items[TransferStatus]->text(), "") << "nothing of a refused call is applied";
}

TEST(Setup, BeforeTheLabelsEveryTextIsEmptyAndTheFileEntriesDisabled) {
  Started started;
  ASSERT_EQ(started.app.bars.size(), 1U);
  EXPECT_EQ(started.app.bar_window, "main");
  const auto& bar = started.app.bars[0];
  ASSERT_EQ(bar.size(), 5U);
  EXPECT_EQ(bar[0].id, "velun-app-menu");
  EXPECT_EQ(bar[0].title, "Velun");
  for (std::size_t i = 1; i < bar.size(); ++i) EXPECT_EQ(bar[i].title, "") << i;
  for (const auto& submenu : bar) {
    for (const auto& item : submenu.items) {
      EXPECT_EQ(item->text(), "");
      if (item->id().starts_with("file:")) {
        EXPECT_FALSE(item->enabled()) << item->id();
      }
    }
  }
  EXPECT_EQ(bar[0].items.back()->id(), "app-quit");
  EXPECT_EQ(bar[0].items.back()->accelerator(), (velun_shell::Accelerator{true, false, false, "q"}));

  // The tray menu: seven entries, the quick uploads and the status disabled.
  const auto& menu = started.desktop->menu;
  std::vector<std::string> ids;
  for (const auto& item : menu) ids.push_back(item->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"quick-files", "quick-folder", "assistant", "transfer-status", "show-main",
                                           "", "quit-velun"}));
  for (const auto& item : started.desktop->items) {
    EXPECT_EQ(item->text(), "");
    const bool enabled = item->id() == "show-main" || item->id() == "quit-velun" || item->id() == "assistant";
    EXPECT_EQ(item->enabled(), enabled) << item->id();
  }
  EXPECT_TRUE(started.app.trays.empty()) << "no status icon until the page asks";
  EXPECT_FALSE(started.desktop->tray_enabled);
  auto quit = started.desktop->quit.lock();
  EXPECT_FALSE((*quit)->pending);
  EXPECT_EQ((*quit)->counter, 0U);
}

TEST(Labels, TheTrayItemsAndTheMenuBarTakeThePagesTexts) {
  Started started;
  auto reply = velun_test::call_command(started.app, "tray_set_labels", json{{"labels", labels_object()}}.dump());
  ASSERT_EQ(reply.json, "null");
  std::map<std::string, std::string> texts;
  for (const auto& item : started.desktop->items) texts[item->id()] = item->text();
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{"quick-files", "Upload Files…"},
                                                       {"quick-folder", "Upload Folder…"},
                                                       {"transfer-status", "No transfers"},
                                                       {"show-main", "Open Velun"},
                                                       {"quit-velun", "Quit Velun"},
                                                       {"assistant", "Ask Assistant"}}));
  ASSERT_EQ(started.app.bars.size(), 2U);
  const auto& app_menu = started.app.bars[1][0];
  EXPECT_EQ(app_menu.items.front()->text(), "m0");
  EXPECT_EQ(app_menu.items.back()->text(), "Quit Velun");
  EXPECT_EQ(started.app.bars[1][2].title, "m4");   // Edit
  EXPECT_EQ(started.app.bars[1][4].title, "m11");  // Window
}

TEST(Summary, TheTitleShowsThePercentageWhileActive) {
  EXPECT_EQ(summary_title(37, true), "37%");
  EXPECT_EQ(summary_title(180, true), "100%");
  EXPECT_EQ(summary_title(100, true), "100%");
  EXPECT_EQ(summary_title(0, true), "0%");
  EXPECT_EQ(summary_title(37, false), std::nullopt);
  EXPECT_EQ(summary_title(std::nullopt, true), std::nullopt);

  Started started;
  ASSERT_TRUE(desktop_set_tray(started.app, *started.desktop, true));
  auto tray = started.app.trays.at(0);
  ASSERT_TRUE(tray_set_summary(*started.desktop, "2 of 5 files", 37, true));
  EXPECT_EQ(started.status(), "2 of 5 files");
  EXPECT_EQ(tray->title, "37%");
  ASSERT_TRUE(tray_set_summary(*started.desktop, "Idle", std::nullopt, false));
  EXPECT_EQ(started.status(), "Idle");
  EXPECT_EQ(tray->title, std::nullopt);
}

TEST(Summary, BeforeTheIconOnlyTheStatusLineChanges) {
  Started started;
  ASSERT_TRUE(tray_set_summary(*started.desktop, "Uploading", 50, true));
  EXPECT_EQ(started.status(), "Uploading");
  ASSERT_TRUE(desktop_set_tray(started.app, *started.desktop, true));
  EXPECT_EQ(started.app.trays.at(0)->title, std::nullopt);
  ASSERT_TRUE(tray_set_summary(*started.desktop, "Uploading", 51, true));
  EXPECT_EQ(started.app.trays.at(0)->title, "51%");
}

TEST(Summary, ALanguageChangeKeepsARunningStatusButNotAFinishedOne) {
  Started started;
  auto labels = read_labels(labels_object());
  ASSERT_TRUE(tray_set_summary(*started.desktop, "Wysyłanie 3 plików", 10, true));
  ASSERT_TRUE(tray_set_labels(started.app, *started.desktop, *labels));
  EXPECT_EQ(started.status(), "Wysyłanie 3 plików");
  ASSERT_TRUE(tray_set_summary(*started.desktop, "Brak transferów", std::nullopt, false));
  ASSERT_TRUE(tray_set_labels(started.app, *started.desktop, *labels));
  EXPECT_EQ(started.status(), "No transfers");
}

TEST(Tray, DisablingBeforeAnyIconCreatesNothing) {
  Started started;
  auto reply = velun_test::call_command(started.app, "desktop_set_tray", R"({"enabled": false})");
  EXPECT_EQ(json::parse(reply.json), json::parse(R"({"supported": true, "enabled": false})"));
  EXPECT_EQ(reply.json, R"({"supported":true,"enabled":false})") << "in this key order";
  EXPECT_TRUE(started.app.tray_configs.empty());

  reply = velun_test::call_command(started.app, "desktop_set_tray", R"({"enabled": true})");
  EXPECT_EQ(reply.json, R"({"supported":true,"enabled":true})");
  ASSERT_EQ(started.app.trays.size(), 1U);
  EXPECT_EQ(started.app.trays[0]->visible, true);
  EXPECT_TRUE(started.desktop->tray_enabled);
  const auto& config = started.app.tray_configs[0];
  EXPECT_EQ(config.id, "velun");
  EXPECT_EQ(config.icon_name, "velun-tray-symbolic");
  EXPECT_EQ(config.icon_size, 32);
  EXPECT_EQ(config.icon_rgba.size(), 4096U);
  EXPECT_EQ(config.menu, started.desktop->menu);

  // Hidden, not destroyed; shown again without a second icon.
  ASSERT_TRUE(desktop_set_tray(started.app, *started.desktop, false));
  EXPECT_EQ(started.app.trays[0]->visible, false);
  EXPECT_FALSE(started.desktop->tray_enabled);
  ASSERT_TRUE(desktop_set_tray(started.app, *started.desktop, true));
  EXPECT_EQ(started.app.trays.size(), 1U);
  EXPECT_EQ(started.app.trays[0]->visible, true);
}

TEST(Tray, WithoutAHostTheReplyIsUnsupportedAndClosingTheWindowQuits) {
  Started started;
  started.app.host = false;
  auto reply = desktop_set_tray(started.app, *started.desktop, true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->to_json(), R"({"supported":false,"enabled":false})");
  EXPECT_FALSE(started.desktop->tray_enabled);

  FakeWindow main("main");
  velun_shell::WindowEvent close;
  close.kind = velun_shell::WindowEvent::Kind::CloseRequested;
  on_window_event(started.app, main, close, "main");
  EXPECT_TRUE(close.close_prevented());
  EXPECT_FALSE(main.hidden);
  EXPECT_EQ(started.app.exits, std::vector<int>{0});
}

TEST(Tray, WithTheIconClosingTheWindowHidesIt) {
  Started started;
  ASSERT_TRUE(desktop_set_tray(started.app, *started.desktop, true));
  FakeWindow main("main");
  velun_shell::WindowEvent close;
  close.kind = velun_shell::WindowEvent::Kind::CloseRequested;
  on_window_event(started.app, main, close, "main");
  EXPECT_TRUE(main.hidden);
  EXPECT_TRUE(started.app.exits.empty());
}

TEST(Ready, EnablesTheQuickUploads) {
  Started started;
  ASSERT_TRUE(desktop_ready(*started.desktop));
  EXPECT_TRUE(started.desktop->items[QuickFiles]->enabled());
  EXPECT_TRUE(started.desktop->items[QuickFolder]->enabled());
  EXPECT_FALSE(started.desktop->items[TransferStatus]->enabled());
}

TEST(MenuEvents, EachIdRoutesAsItsItemSays) {
  struct Case {
    std::string id;
    std::vector<std::string> events;
    std::vector<int> exits;
  };
  const Case cases[] = {
      {"app-quit", {}, {0}},
      {"quit-velun", {}, {0}},
      {"assistant", {R"(desktop://action "assistant")"}, {}},
      {"quick-files", {R"(desktop://action "files")"}, {}},
      {"quick-folder", {R"(desktop://action "folder")"}, {}},
      {"show-main", {}, {}},
      {"transfer-status", {}, {}},
      {"file:parent", {R"(desktop://file-command "parent")"}, {}},
      {"file:bogus", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Started started;
    started.app.choose(c.id);
    EXPECT_EQ(started.app.events, c.events);
    EXPECT_EQ(started.app.exits, c.exits);
  }
}

TEST(TrayImage, IsBlackWithTransparency) {
  const auto image = platform::tray_image();
  ASSERT_EQ(image.size(), 32U * 32U * 4U);
  int opaque = 0;
  for (std::size_t i = 0; i < image.size(); i += 4) {
    EXPECT_EQ(image[i] + image[i + 1] + image[i + 2], 0);
    opaque += image[i + 3] == 255;
    EXPECT_TRUE(image[i + 3] == 0 || image[i + 3] == 255);
  }
  EXPECT_GT(opaque, 100);
  EXPECT_LT(opaque, 32 * 32 - 100);
}

}  // namespace
}  // namespace velun_lib::desktop

namespace velun_lib::desktop {
namespace {

TEST(QuitQuestion, OnlyANewLoadOrTheEndOfTheMainPageLapsesIt) {
  using Phase = velun_shell::PageLoad::Phase;
  struct Case {
    const char* window;
    Phase phase;
    bool lapses;
  };
  const Case cases[] = {{"main", Phase::Started, true},
                        {"main", Phase::ProcessEnded, true},
                        {"main", Phase::Finished, false},
                        {"other", Phase::Started, false},
                        {"other", Phase::ProcessEnded, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + std::to_string(static_cast<int>(c.phase)));
    Started started;
    started.desktop->quit.lock().value()->pending = 4;
    FakeWindow window(c.window);
    on_page_load(started.app, window, velun_shell::PageLoad{c.phase, ""}, "main");
    EXPECT_EQ(!started.desktop->quit.lock().value()->pending.has_value(), c.lapses);
  }
}

}  // namespace
}  // namespace velun_lib::desktop
