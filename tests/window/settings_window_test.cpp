// Settings and help in the real window, signed in against the local
// service: choosing Polish switches the whole visible interface at once and
// is still chosen after a restart; the help sheet walks its ten topics by
// keyboard, its heading taking the focus at every topic.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "keyring_desktop.hpp"
#include "service_control.hpp"

namespace window_test {
namespace {

// Page helpers after the harness's waits: a button by its text, pressed.
const std::string page_helpers = page_waits + R"(
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
  const button = (text) => wait(() => byText('button', text), 'the button ' + text);
  const press = async (text) => (await button(text)).click();
  // The signed-in frame's account menu holds General, Security and Sign out.
  const account = () => document.querySelector('button.account-button');
  const signedIn = () => wait(account, 'the account menu');
)";

// The help topics' titles in English, in their order.
const std::vector<std::string> topic_titles = {
    "Getting started",    "A copy, not a mirror", "Protected", "Archive", "Privacy levels",
    "Recovery key",       "Version history",      "File links", "Buckets", "Frequently asked questions"};

// The application on its own desktop, signed in to the stand-in's test
// account (its session token "tok" kept in the desktop's Secret Service).
struct SignedIn {
  velun_test::TestService service;
  ServiceTrust trust{service, "settings"};
  std::vector<std::string> args = trust.args();
  std::unique_ptr<KeyringDesktop> computer;

  SignedIn() {
    computer = std::make_unique<KeyringDesktop>(args);
    const json saved = computer->invoke("session_save", {{"token", "tok"}});
    EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    restart();
  }

  Process& app() { return *computer->app; }

  void restart() {
    app().request({{"exit", 0}});
    ASSERT_EQ(app().wait_exit(), 0) << app().stderr_text();
    ASSERT_TRUE(app().wait_helpers_gone());
    computer->app = computer->desktop.start_test_flavour(args);
    wait_until_painted(app());
  }

  // Clicks an empty corner of the page, so that the web view has the keys.
  void focus_page() {
    const json view = app().request({{"window", "main"}}).at("value").at("view");
    const int x = view.at("x").get<int>() + view.at("width").get<int>() - 10;
    const int y = view.at("y").get<int>() + view.at("height").get<int>() - 10;
    ASSERT_EQ(computer->desktop.run_tool(
                  "xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
              0);
  }
};

TEST(SettingsWindow, PolishSwitchesEveryVisibleTextAtOnceAndStaysAfterARestart) {
  SignedIn signed_in;
  const json english = signed_in.app().eval(page_helpers + R"(
    await loaded();
    await signedIn();
    const lang = document.documentElement.lang;
    account().click();
    await press('General');
    await wait(() => document.querySelector('dialog[open] select'), 'the language choice');
    await wait(() => byText('p', 'No connected apps.'), 'the AI apps loaded');
    window.__sameDocument = true;
    const select = document.querySelector('dialog[open] select');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'pl');
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await wait(() => document.documentElement.lang === 'pl', 'html lang pl');
    account().click();
    await button('Wyloguj');
    await nextTurn();
    return { lang, sameDocument: window.__sameDocument === true, text: document.body.innerText };
  )");
  ASSERT_EQ(english.value("lang", ""), "en") << "the test desktop's system language is English";
  EXPECT_TRUE(english.value("sameDocument", false)) << "the page was not reloaded";
  const std::string text = english.value("text", "");
  for (const char* gone : {"General", "Help", "Security…", "Sign out", "Done", "Email inbox…", "Connected AI apps",
                           "Notify me when the Assistant finishes or needs me", "No connected apps."}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << " is still shown:\n" << text;
  }
  for (const char* shown : {"Ogólne", "Pomoc", "Bezpieczeństwo…", "Wyloguj", "Gotowe", "Skrzynka e-mail…"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " is missing:\n" << text;
  }

  signed_in.restart();
  const json polish = signed_in.app().eval(page_helpers + R"(
    await loaded();
    await signedIn();
    account().click();
    await press('Ogólne');
    const select = await wait(() => document.querySelector('dialog[open] select'), 'the language choice');
    return { lang: document.documentElement.lang, chosen: select.value };
  )");
  EXPECT_EQ(polish.value("lang", ""), "pl");
  EXPECT_EQ(polish.value("chosen", ""), "pl");
}

TEST(SettingsWindow, HelpWalksItsTenTopicsByKeyboardWithTheFocusOnEachHeading) {
  SignedIn signed_in;
  signed_in.app().eval(page_helpers + "await loaded(); await signedIn(); return true;");
  signed_in.focus_page();
  const std::string focused_heading =
      "return await wait(() => { const h = document.activeElement;"
      " return h && h.tagName === 'H3' && h.closest('.help-dialog') ? h.textContent : null; }, 'a focused heading');";
  EXPECT_EQ(signed_in.app().eval(page_helpers + "await press('Help');" + focused_heading), topic_titles[0]);
  // From a topic's heading Shift+Tab reaches the last topic's button, each
  // further one the topic before it; Return opens it.
  for (std::size_t back = 1; back <= topic_titles.size(); ++back) {
    const std::size_t topic = topic_titles.size() - back;
    std::vector<std::string> keys = {"key", "--delay", "30"};
    keys.insert(keys.end(), back, "shift+Tab");
    keys.push_back("Return");
    ASSERT_EQ(signed_in.computer->desktop.run_tool("xdotool", keys), 0);
    const std::string expected = topic_titles[topic];
    EXPECT_EQ(signed_in.app().eval(page_helpers + "await wait(() => { const h = document.activeElement;"
                                                  " return h && h.tagName === 'H3' && h.textContent === " +
                                   json(expected).dump() + "; }, 'the heading of " + expected + "');" +
                                   focused_heading),
              expected);
  }
}

}  // namespace
}  // namespace window_test
