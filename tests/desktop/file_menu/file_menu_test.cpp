// The File and View menus without a window: reading the page's texts and
// wishes, what a chosen entry sends to the page, and how the page's wishes
// are stored and survive a rebuild of the menu bar.
#include "desktop/file_menu/file_menu.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/desktop.hpp"
#include "desktop/desktop_app.hpp"
#include "support/command_call.hpp"

namespace velun_lib::desktop::file_menu {
namespace {

using nlohmann::json;

// Searches the built entries by command under the entries lock. The returned shared pointer keeps
// the item alive after the lock is released, so callers can read its state freely. An unknown
// command gives nullptr, and the tests dereference the result directly, so they must ask only for
// commands that are in a menu.
std::shared_ptr<velun_shell::MenuItem> entry_of(FileMenu& menu, const std::string& command) {
  auto entries = menu.entries.lock();
  for (const auto& entry : **entries) {
    if (entry.command == command) return entry.item;
  }
  return nullptr;
}

// Runs setup against the test app and then picks up the FileMenu and Desktop states from that same
// app. A command sent through app and a direct call on menu therefore act on the same objects.
struct Installed {
  desktop_test::DesktopApp app;
  std::shared_ptr<FileMenu> menu;
  std::shared_ptr<Desktop> desktop;
  Installed() {
    // A fatal assertion returns from the function it stands in, which a constructor does not
    // allow, so this check is a non-fatal one.
    EXPECT_TRUE(setup(app, "main"));
    menu = app.states().state<FileMenu>();
    desktop = app.states().state<Desktop>();
  }
};

// Both builds append to the same entries vector, so 23 is the total over the two menus. The items
// of each menu also hold separators, which is why their sizes are compared with the command tables
// instead.
TEST(FileMenuTables, EveryCommandIsKnownAndHasItsLabel) {
  FileMenuLabels labels;
  labels.askAi = "Ask";
  labels.uploadFiles = "Upload";
  labels.parent = "Enclosing Folder";
  std::vector<Entry> entries;
  auto file = build(labels, FILE_COMMANDS, "File", entries, {});
  auto view = build(labels, VIEW_COMMANDS, "View", entries, {});
  EXPECT_EQ(entries.size(), 23U);
  for (const auto& entry : entries) {
    EXPECT_TRUE(is_known_command(entry.command));
    EXPECT_EQ(entry.item->id(), "file:" + entry.command);
    // The page has enabled nothing yet, and each entry starts disabled.
    EXPECT_FALSE(entry.item->enabled()) << entry.command;
  }
  EXPECT_EQ(file.title, "File");
  EXPECT_EQ(file.items.size(), FILE_COMMANDS.size());
  EXPECT_EQ(view.items.size(), VIEW_COMMANDS.size());
  // The two ids whose label keys differ from them.
  EXPECT_EQ(file.items[0]->text(), "Ask");
  // The index counts separators too: slot 2 is one, so the upload entry sits in slot 4.
  EXPECT_EQ(file.items[4]->text(), "Upload");
  EXPECT_EQ(view.items[4]->text(), "Enclosing Folder");
  EXPECT_EQ(file.items[2]->kind(), velun_shell::MenuItem::Kind::Separator);
  // The match is exact and case-sensitive, and it takes the bare command: "share" is known, while
  // "Share" and the menu id "file:share" are not.
  for (auto id : {"selectAll", "undo", "file:share", "", "Share"}) EXPECT_FALSE(is_known_command(id)) << id;
}

// An accelerator is three modifier flags and a key name. Keys are given by their keysym names,
// such as bracketleft or BackSpace, not by the character they type.
TEST(FileMenuTables, AcceleratorsMapToThisDesktopsKeys) {
  std::vector<Entry> entries;
  build({}, FILE_COMMANDS, "", entries, {});
  build({}, VIEW_COMMANDS, "", entries, {});
  std::map<std::string, std::optional<velun_shell::Accelerator>> by_command;
  // A command missing from the entries would read back as nullopt, which fails the comparisons
  // with a set accelerator.
  for (const auto& entry : entries) by_command[entry.command] = entry.item->accelerator();
  using A = velun_shell::Accelerator;
  EXPECT_EQ(by_command["askAI"], (A{true, false, false, "k"}));
  EXPECT_EQ(by_command["newConversation"], (A{true, true, false, "o"}));
  EXPECT_EQ(by_command["rename"], (A{false, false, false, "F2"}));
  EXPECT_EQ(by_command["trash"], (A{true, false, false, "BackSpace"}));
  EXPECT_EQ(by_command["back"], (A{true, false, false, "bracketleft"}));
  EXPECT_EQ(by_command["forward"], (A{true, false, false, "bracketright"}));
  EXPECT_EQ(by_command["parent"], (A{true, false, false, "Up"}));
  EXPECT_EQ(by_command["search"], (A{true, false, false, "f"}));
  EXPECT_EQ(by_command["share"], std::nullopt);
}

// An object may leave labels out, which stay empty, and may carry unknown keys, which are ignored.
// An array fills the labels by position and may stop early. One value that is not a string, null
// included, refuses the whole set.
TEST(FileMenuLabelsReader, ObjectsAndArrays) {
  struct Case {
    const char* json;
    bool ok;
    const char* search;  // expected text of `search` when ok
  };
  const Case cases[] = {
      {R"({"title": "File", "search": "Find", "bogus": 1})", true, "Find"},
      {R"({"title": "File"})", true, ""},
      {R"(["File", "View"])", true, ""},
      {R"([])", true, ""},
      {R"({"search": 5})", false, nullptr},
      {R"({"search": null})", false, nullptr},
      {R"(["File", 2])", false, nullptr},
      {R"("File")", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = read_file_menu_labels(json::parse(c.json));
    ASSERT_EQ(read.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(read->search, c.search);
    }
  }
  // The longest accepted array has 26 texts: t0 lands in title, t17 in unprotect and t25 in
  // parent, the last position. These checks pin the field order, since inserting or moving a field
  // would shift the texts. A 27th element is refused.
  json full = json::array();
  for (int i = 0; i < 26; ++i) full.push_back("t" + std::to_string(i));
  auto read = read_file_menu_labels(full);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "t0");
  EXPECT_EQ(read->unprotect, "t17");
  EXPECT_EQ(read->parent, "t25");
  full.push_back("one too many");
  EXPECT_FALSE(read_file_menu_labels(full));
}

// Both id and enabled are required, in either form. A text that is absent or null reads as
// nullopt. An object tolerates extra keys, but an array must have two or three elements, so a
// fourth refuses it.
TEST(ItemStateReader, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    bool ok;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"id": "share", "enabled": true})", true, std::nullopt},
      {R"({"id": "share", "enabled": true, "text": null})", true, std::nullopt},
      {R"({"id": "protect", "enabled": false, "text": "Remove Protection", "extra": 1})", true, "Remove Protection"},
      {R"(["share", true])", true, std::nullopt},
      {R"(["share", true, null])", true, std::nullopt},
      {R"(["protect", true, "Protect"])", true, "Protect"},
      {R"({"id": "share"})", false, std::nullopt},
      {R"({"enabled": true})", false, std::nullopt},
      {R"({"id": "share", "enabled": "yes"})", false, std::nullopt},
      {R"({"id": "share", "enabled": true, "text": 3})", false, std::nullopt},
      {R"(["share"])", false, std::nullopt},
      {R"(["share", true, "a", "b"])", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = read_item_state(json::parse(c.json));
    ASSERT_EQ(read.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(read->text, c.text);
    }
  }
}

// A parsed json object holds one value per key and would hide a repeat, so the arguments are
// passed as raw text. Only a key repeated within one object counts: two items that both have an
// id, or x and y that both have an a, go through.
TEST(RepeatedKeys, AKeyGivenTwiceRefusesTheCommandAtAnyDepth) {
  using velun_shell::ReplyValue;
  struct Case {
    const char* args;
    const char* error;  // the start of the rejection, or none for a call that goes through
  } cases[] = {
      {R"({"items": [{"id": "share", "id": "open", "enabled": true}]})",
       "invalid args `items` for command `desktop_set_file_menu`: duplicate field `id`"},
      {R"({"items": [], "items": [{"id": "share", "enabled": true}]})",
       "invalid args `items` for command `desktop_set_file_menu`: duplicate field `items`"},
      {R"({"items": [{"id": "share", "enabled": true}, {"id": "share", "enabled": false}], "x": {"a": 1}, "y": {"a": 2}})",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // A new setup for each case keeps an entry enabled by one case from showing up in the next.
    Installed installed;
    auto reply = velun_test::call_command(installed.app, "desktop_set_file_menu", c.args);
    if (!c.error) {
      EXPECT_EQ(reply.kind, ReplyValue::Kind::Json) << reply.json;
      continue;
    }
    EXPECT_EQ(reply.kind, ReplyValue::Kind::Error);
    // The error reply is itself a JSON string, so it is decoded first. Searching backwards from
    // position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(nlohmann::json::parse(reply.json).get<std::string>().rfind(c.error, 0), 0U) << reply.json;
    EXPECT_FALSE(entry_of(*installed.menu, "share")->enabled()) << "nothing of a refused call is applied";
  }
}

// An id must start with "file:" and the remainder must be a known command. Only one prefix is
// removed, so "file:file:share" leaves "file:share", which is no command, and no event is sent.
TEST(Dispatch, OnlyFileAndViewEntriesReachThePage) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"file:parent", {R"(desktop://file-command "parent")"}},
      {"file:askAI", {R"(desktop://file-command "askAI")"}},
      {"file:", {}},
      {"file:bogus", {}},
      {"file:file:share", {}},
      {"fil", {}},
      {"transfer-status", {}},
      {"share", {}},
  };
  for (const auto& [id, events] : cases) {
    SCOPED_TRACE(id);
    desktop_test::DesktopApp app;
    dispatch(app, id);
    EXPECT_EQ(app.events, events);
  }
}

// Of the five wishes two are kept, and the unknown ones do not make the call fail. The disabling
// wish for "file:share" is dropped as well, so it cannot undo the earlier one for "share".
TEST(SetFileMenu, KnownIdsAreStoredAndAppliedUnknownOnesDropped) {
  Installed installed;
  const std::vector<ItemState> items = {{"share", true, std::nullopt},
                                        {"selectAll", true, std::nullopt},
                                        {"undo", true, std::nullopt},
                                        {"file:share", false, std::nullopt},
                                        {"protect", true, "Remove Protection"}};
  ASSERT_TRUE(desktop_set_file_menu(*installed.menu, items));
  {
    // The guard lives in its own block, so the states lock is released before the entries are
    // looked up.
    auto states = installed.menu->states.lock();
    EXPECT_EQ((*states)->size(), 2U);
    EXPECT_TRUE((*states)->contains("share"));
    EXPECT_TRUE((*states)->contains("protect"));
  }
  EXPECT_TRUE(entry_of(*installed.menu, "share")->enabled());
  // A wish without a text leaves the label the entry was built with, which is still empty here.
  EXPECT_EQ(entry_of(*installed.menu, "share")->text(), "");
  EXPECT_EQ(entry_of(*installed.menu, "protect")->text(), "Remove Protection");
  EXPECT_FALSE(entry_of(*installed.menu, "open")->enabled());
}

// Wishes are stored by id, so a later one in the same call replaces both the enabled flag and the
// text of an earlier one.
TEST(SetFileMenu, TheLastWishForAnIdWins) {
  Installed installed;
  ASSERT_TRUE(desktop_set_file_menu(*installed.menu, {{"open", true, "First"}, {"open", false, "Second"}}));
  EXPECT_FALSE(entry_of(*installed.menu, "open")->enabled());
  EXPECT_EQ(entry_of(*installed.menu, "open")->text(), "Second");
}

TEST(SetFileMenu, WishesSurviveARebuildAndAStoredTextWinsOverTheNewLabels) {
  Installed installed;
  ASSERT_TRUE(desktop_set_file_menu(*installed.menu, {{"share", true, std::nullopt}, {"protect", true, "Unprotect"}}));
  Labels labels;
  labels.menu.file.share = "Udostępnij…";
  labels.menu.file.protect = "Chroń";
  // New labels cause a second menu bar to be built, and the stored wishes are applied to its
  // entries. The share wish has no text and takes the new label, while protect keeps the text the
  // page gave it.
  ASSERT_TRUE(tray_set_labels(installed.app, *installed.desktop, labels));
  auto share = entry_of(*installed.menu, "share");
  EXPECT_TRUE(share->enabled());
  EXPECT_EQ(share->text(), "Udostępnij…");
  EXPECT_EQ(entry_of(*installed.menu, "protect")->text(), "Unprotect");
  // The entries are the new bar's: the first bar's are no longer reached.
  ASSERT_EQ(installed.app.bars.size(), 2U);
  // The indexes are the bar in build order, the menu within it and the slot, so share is in slot 9
  // of the second menu. Comparing the pointers shows that it is a new item, not the old one
  // relabelled.
  EXPECT_EQ(installed.app.bars[1][1].items[9], share);
  EXPECT_NE(installed.app.bars[0][1].items[9], share);
}

// The wishes are stored before they are applied to the entries, and each step takes its own lock.
// Poisoning one lock at a time shows where the call stops.
TEST(SetFileMenu, PoisonedLocksAnswerDesktopFailed) {
  {
    Installed installed;
    // The temporary guard is gone at the end of this statement, so the call below meets a poisoned
    // lock, not a held one.
    installed.menu->states.lock()->poison();
    EXPECT_EQ(desktop_set_file_menu(*installed.menu, {{"share", true, std::nullopt}}).error(), "desktop_failed");
  }
  {
    Installed installed;
    installed.menu->entries.lock()->poison();
    EXPECT_EQ(desktop_set_file_menu(*installed.menu, {{"share", true, std::nullopt}}).error(), "desktop_failed");
    // The wish stays stored for the next rebuild.
    EXPECT_TRUE((*installed.menu->states.lock())->contains("share"));
  }
}

TEST(SetFileMenuCommand, ArgumentsAreCheckedBeforeTheBody) {
  Installed installed;
  using velun_shell::ReplyValue;
  // One list may mix the object form and the array form of an item.
  auto ok = velun_test::call_command(installed.app, "desktop_set_file_menu",
                                     R"({"items": [{"id": "share", "enabled": true, "text": null}, ["open", true]]})");
  EXPECT_EQ(ok.kind, ReplyValue::Kind::Json);
  EXPECT_EQ(ok.json, "null");
  EXPECT_TRUE(entry_of(*installed.menu, "open")->enabled());

  // The second item lacks enabled, so reading the arguments fails before the valid first item can
  // take effect.
  auto refused = velun_test::call_command(installed.app, "desktop_set_file_menu",
                                          R"({"items": [{"id": "download", "enabled": true}, {"id": "share"}]})");
  EXPECT_EQ(refused.kind, ReplyValue::Kind::Error);
  EXPECT_NE(refused.json.find("desktop_set_file_menu"), std::string::npos) << refused.json;
  EXPECT_FALSE(entry_of(*installed.menu, "download")->enabled()) << "nothing of a refused call is applied";
}

}  // namespace
}  // namespace velun_lib::desktop::file_menu
