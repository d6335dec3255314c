// Consent to read documents, asked in the real GTK dialog and answered by
// the test: Polish unless the page asks in English, the cancel button the
// default, and only the confirm button grants.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.hpp"
#include "x_watch.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* user = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";

// Holds the desktop, the app running on it and the folder under question, with helpers that drive
// the page and the dialog. The order of the fields matters: app and folder are made from desktop,
// and app is destroyed before it.
struct Consenting {
  Desktop desktop;
  std::unique_ptr<Process> app = desktop.start_test_flavour(scripted_page_args());
  // A granted folder below the home folder, named with a letter the
  // dialog's text must keep.
  fs::path folder = desktop.root() / "home/Dokumenty ż";

  Consenting() {
    fs::create_directories(folder);
    wait_until_painted(*app);
  }

  // Calls a command from the page and waits for its result. A rejection is caught and comes back
  // as {error: ...}, a success as {ok: ...}, so tests compare either as plain data. Dumping the
  // command as JSON gives a quoted script string.
  json invoke(const std::string& command, const json& args) {
    return app->eval("try { return {ok: await window.__VELUN_INTERNALS__.invoke(" + json(command).dump() + ", " +
                     args.dump() + ")}; } catch (e) { return {error: e}; }");
  }

  // Asks for consent without waiting; the reply is read with answer().
  void ask(const json& args) {
    // The old answer is cleared first so that answer() cannot pick up the reply to an earlier
    // question. The script returns without awaiting the command, because its reply depends on the
    // dialog that the test has yet to answer.
    app->eval(page_waits + "window.__answer = undefined;"
              "window.__VELUN_INTERNALS__.invoke('assistant_content_consent', " + args.dump() + ")"
              ".then((v) => window.__answer = {ok: v}, (e) => window.__answer = {error: e}).then(tested);"
              "return true;");
  }

  json answer() {
    // The reply is wrapped in an array so that the waited value is truthy whatever the reply
    // holds; at(0) unwraps it.
    return app->eval(page_waits + "return (await wait(() => window.__answer !== undefined && [window.__answer], "
                                  "'the consent reply')).at(0);");
  }

  // The dialog on screen, once its window is there.
  json dialog() {
    json shown = nullptr;
    wait_windows(desktop.display(), [&] {
      const json dialogs = app->request({{"dialogs", true}}).at("value");
      // A dialog may be listed before it has an xid, which key_in() needs, so such an entry does
      // not count yet. If none turns up the result stays null, and the tests check for that.
      if (!dialogs.empty() && dialogs[0].contains("xid")) shown = dialogs[0];
      return !shown.is_null();
    });
    return shown;
  }

  bool dialogs_gone() {
    return wait_windows(desktop.display(), [&] { return app->request({{"dialogs", true}}).at("value").empty(); });
  }

  void click(const json& button) {
    ASSERT_EQ(desktop.run_tool("xdotool", {"mousemove", "--sync", std::to_string(button.at("x").get<int>()),
                                           std::to_string(button.at("y").get<int>()), "click", "1"}),
              0);
  }

  // Focus is moved to the dialog's window first, as the key is sent without naming a window.
  void key_in(const json& shown, const std::string& key) {
    const std::string xid = std::to_string(shown.at("xid").get<std::uint64_t>());
    ASSERT_EQ(desktop.run_tool("xdotool", {"windowfocus", "--sync", xid}), 0);
    ASSERT_EQ(desktop.run_tool("xdotool", {"key", key}), 0);
  }
};

// Goes through four rounds on one folder: Escape, Return, a click on the confirm button, and a
// withdrawal. Each outcome is checked in the command's reply, and after Return and the click also
// by a separate query.
TEST(ConsentDialog, PolishByDefaultEnglishOnRequestAndOnlyConfirmGrants) {
  Consenting c;
  const json opened = c.invoke("assistant_open", {{"userId", user}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump() << "\n" << c.app->stderr_text();
  const json granted = c.invoke("assistant_roots", {{"path", c.folder.string()}, {"grant", true}});
  ASSERT_TRUE(granted.contains("ok")) << granted.dump() << "\n" << c.app->stderr_text();
  // The granted list is expected to name the resolved path, so that is what the later comparisons
  // use.
  const std::string canonical = fs::canonical(c.folder).string();

  // Polish without a language; Escape declines and nothing is granted.
  c.ask({{"path", c.folder.string()}, {"allowed", true}});
  json shown = c.dialog();
  ASSERT_FALSE(shown.is_null()) << c.app->stderr_text();
  EXPECT_EQ(shown.at("text"), "Velun");
  EXPECT_EQ(shown.at("secondary"),
            "Pozwolić Asystentowi czytać treść plików w folderze \u201EDokumenty ż\u201D? Fragmenty tekstu trafią do "
            "usługi AI.");
  EXPECT_TRUE(shown.at("modal").get<bool>());
  ASSERT_EQ(shown.at("buttons").size(), 2u) << shown.dump();
  EXPECT_EQ(shown["buttons"][0].at("label"), "Anuluj");
  EXPECT_TRUE(shown["buttons"][0].at("default").get<bool>());
  EXPECT_EQ(shown["buttons"][1].at("label"), "Pozwól");
  EXPECT_TRUE(shown["buttons"][1].at("destructive").get<bool>());
  c.key_in(shown, "Escape");
  // Declining is a successful reply with an empty list, not an error.
  EXPECT_EQ(c.answer(), json({{"ok", json::array()}}));
  // The old dialog has to be gone before the next question, or dialog() could return it in place
  // of the new one.
  ASSERT_TRUE(c.dialogs_gone());

  // Return takes the default, Cancel: still nothing.
  c.ask({{"path", c.folder.string()}, {"allowed", true}, {"language", "pl"}});
  shown = c.dialog();
  ASSERT_FALSE(shown.is_null());
  c.key_in(shown, "Return");
  EXPECT_EQ(c.answer(), json({{"ok", json::array()}}));
  ASSERT_TRUE(c.dialogs_gone());
  // Without a path the command serves as a query, showing that the refusal left nothing stored.
  EXPECT_EQ(c.invoke("assistant_content_consent", json::object()), json({{"ok", json::array()}}));

  // English on request; the confirm button grants the folder.
  c.ask({{"path", c.folder.string()}, {"allowed", true}, {"language", "en"}});
  shown = c.dialog();
  ASSERT_FALSE(shown.is_null());
  EXPECT_EQ(shown.at("secondary"),
            "Allow the Assistant to read file contents in the folder \u201CDokumenty ż\u201D? Text excerpts will be "
            "sent to the AI service.");
  ASSERT_EQ(shown.at("buttons").size(), 2u) << shown.dump();
  EXPECT_EQ(shown["buttons"][0].at("label"), "Cancel");
  EXPECT_EQ(shown["buttons"][1].at("label"), "Allow");
  c.click(shown["buttons"][1]);
  EXPECT_EQ(c.answer(), json({{"ok", {canonical}}}));
  // The same query as after the refusal now lists the folder, so the grant outlasts the reply that
  // reported it.
  EXPECT_EQ(c.invoke("assistant_content_consent", json::object()), json({{"ok", {canonical}}}));

  // Withdrawn without a question.
  EXPECT_EQ(c.invoke("assistant_content_consent", {{"path", c.folder.string()}, {"allowed", false}}),
            json({{"ok", json::array()}}));
  // Checked after the reply has arrived: withdrawing left no dialog open.
  EXPECT_TRUE(c.app->request({{"dialogs", true}}).at("value").empty());
}

// Consent must apply to the directory the user was asked about, not to whatever has its path by
// the time of the click. The test swaps the directory between the question and the confirmation
// and expects a refusal.
TEST(ConsentDialog, TheFolderReplacedWhileTheDialogIsOpenIsNotGranted) {
  Consenting c;
  ASSERT_TRUE(c.invoke("assistant_open", {{"userId", user}}).contains("ok")) << c.app->stderr_text();
  ASSERT_TRUE(c.invoke("assistant_roots", {{"path", c.folder.string()}, {"grant", true}}).contains("ok"));
  c.ask({{"path", c.folder.string()}, {"allowed", true}, {"language", "en"}});
  const json shown = c.dialog();
  ASSERT_FALSE(shown.is_null()) << c.app->stderr_text();
  // Another folder takes the name while the user reads the question.
  fs::rename(c.folder, c.desktop.root() / "home/old");
  // The first folder was moved and not deleted, so it still exists and the new one is certain to
  // be a different directory under the same path.
  fs::create_directories(c.folder);
  // Button 1 is the confirm button, so the refusal comes from the swap and not from the user's
  // choice.
  c.click(shown.at("buttons").at(1));
  const json replied = c.answer();
  EXPECT_EQ(replied.value("error", json()), "assistant_file_changed") << replied.dump();
  // The error alone would not show that nothing was stored, so the list is queried too.
  EXPECT_EQ(c.invoke("assistant_content_consent", json::object()), json({{"ok", json::array()}}));
}

}  // namespace
}  // namespace window_test
