// The real application in a window: what the user sees at start, the page's
// security policy, its storage, the single instance and the colour scheme.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "harness.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// On a 1920 x 1080 display without a saved layout: 1320 x 860, centred.
TEST(Window, StartsMappedAtDefaultSizeShowingThePage) {
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);

  const json window = app->request({{"window", "main"}}).value("value", json());
  EXPECT_EQ(window.value("mapped", false), true);
  EXPECT_EQ(window.value("width", 0), 1320);
  EXPECT_EQ(window.value("height", 0), 860);
  EXPECT_EQ(window.value("x", 0), 300);
  EXPECT_EQ(window.value("y", 0), 110);
  // Without a stored session the start ends on the sign-in screen.
  const json page = app->eval(page_waits +
                              "const heading = await wait(() => document.querySelector('h1'), 'the sign-in heading');"
                              "return {title: document.title, brand: heading.textContent.trim(),"
                              " w: innerWidth, h: innerHeight};");
  EXPECT_EQ(page.value("title", ""), "Velun");
  EXPECT_EQ(page.value("brand", ""), "Velun");
  EXPECT_EQ(page.value("w", 0), 1320);
  // The menu bar sits above the page, inside the window.
  EXPECT_EQ(page.value("h", 0), window.at("view").value("height", 0));
  EXPECT_GT(page.value("h", 0), 660);

  // What the display shows inside the window's rectangle: the page, not an
  // empty or black surface.
  const fs::path shot = fs::path(VELUN_ARTIFACTS) / "main-window.png";
  ASSERT_EQ(desktop.run_tool("import", {"-display", desktop.display(), "-window", "root", shot.string()}), 0);
  const std::string crop = std::to_string(window.value("width", 0)) + "x" + std::to_string(window.value("height", 0)) +
                           "+" + std::to_string(window.value("x", 0)) + "+" + std::to_string(window.value("y", 0));
  const fs::path stats = desktop.root() / "stats.txt";
  ASSERT_EQ(desktop.run_tool("sh", {"-c", "convert '" + shot.string() + "' -crop " + crop +
                                              " +repage -format '%[fx:mean] %[fx:standard_deviation]' info: > '" +
                                              stats.string() + "'"}),
            0);
  double mean = 0, deviation = 0;
  std::ifstream(stats) >> mean >> deviation;
  EXPECT_GT(mean, 0.5) << "the light page background fills the window";
  EXPECT_GT(deviation, 0.01) << "the page's text is drawn";
}

TEST(Window, AllManagedStatesAreRegisteredOnceSetupHasRun) {
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  ASSERT_TRUE(app->wait_event("ready")) << app->stderr_text();
  const json states = app->request({{"query", "states"}}).value("value", json());
  // Every state a command names, by the name its rows give it.
  ASSERT_FALSE(states.empty());
  for (const auto& [name, present] : states.items()) EXPECT_TRUE(present.get<bool>()) << name;
}

TEST(Window, InlineScriptDoesNotRunUnderTheReleasePolicy) {
  Desktop desktop;
  std::string index = read_text(fs::path(VELUN_PAGE_DIST) / "index.html");
  ASSERT_NE(index.find("</head>"), std::string::npos);
  index.replace(index.find("</head>"), 7, "<script>window.inlineRan = true;</script></head>");
  const fs::path page = desktop.root() / "index.html";
  std::ofstream(page) << index;

  auto app = desktop.start_test_flavour({"--index", page.string()});
  wait_until_painted(*app);
  const json result = app->eval(
      "const policy = (await fetch('/index.html')).headers.get('content-security-policy');"
      "return {inline: window.inlineRan === true, mounted: document.getElementById('root').childElementCount > 0,"
      " policy};");
  EXPECT_FALSE(result.value("inline", true)) << "the inline script ran";
  EXPECT_TRUE(result.value("mounted", false)) << "the page's own module script did not run";
  const std::string policy = result.value("policy", "");
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
}

TEST(Window, UnknownAssetPathIsAnsweredWithTheIndexPage) {
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  const json result = app->eval(
      "const index = await (await fetch('/index.html')).text();"
      "const other = await fetch('/no/such/page');"
      "return {same: index === await other.text(), type: other.headers.get('content-type'),"
      " policy: other.headers.has('content-security-policy')};");
  EXPECT_TRUE(result.value("same", false));
  EXPECT_EQ(result.value("type", ""), "text/html; charset=utf-8");
  EXPECT_TRUE(result.value("policy", false));

  // Navigating there shows the page too.
  app->send(json{{"eval", "location.assign('/settings/deep/link'); return true;"}}.dump());
  int finished = 0;
  ASSERT_TRUE(app->wait_report([&](const json& r) {
    return r.value("event", "") == "page-load" && r.value("phase", "") == "finished" && ++finished == 2;
  }));
  wait_until_painted(*app);
  EXPECT_EQ(app->eval("return document.title;"), "Velun");
}

TEST(Window, LocalStorageSurvivesARestart) {
  Desktop desktop;
  {
    auto app = desktop.start_test_flavour();
    wait_until_painted(*app);
    app->eval("localStorage.setItem('velun.language', 'pl'); return true;");
    app->request({{"exit", 0}});
    ASSERT_EQ(app->wait_exit(), 0) << app->stderr_text();
    // The web view's storage is written by its network process, which
    // finishes on its own once the application is gone.
    EXPECT_TRUE(app->wait_helpers_gone());
  }
  EXPECT_TRUE(fs::exists(desktop.data_dir() / "webview")) << "web-view data lives under the data folder";
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  EXPECT_EQ(app->eval("return localStorage.getItem('velun.language');"), "pl");
}

TEST(Window, APageLoadStartedCancelsTheWindowsPendingRequests) {
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  app->send(json{{"eval", "location.reload(); return true;"}}.dump());
  ASSERT_TRUE(app->wait_report([](const json& r) {
    return r.value("event", "") == "page-load" && r.value("phase", "") == "started";
  }));
  EXPECT_EQ(app->request({{"query", "pending-requests"}}).value("value", -1), 0);
  EXPECT_EQ(app->stderr_text().find("Nie udało się anulować"), std::string::npos);
}

TEST(Window, SecondInstanceWithoutASessionBusStopsAtSetupAndLeavesTheFirstAlone) {
  Desktop desktop;
  auto first = desktop.start_test_flavour();
  wait_until_painted(*first);
  // A staged previous version of the running instance, in flight.
  const fs::path staged = desktop.cache_dir() / "version-content" / "0f8fad5b-d9cb-469f-a165-70867728950e.velun-version";
  std::ofstream(staged) << "in flight";
  ASSERT_TRUE(fs::exists(staged));

  auto second = desktop.start_shipped({}, /*with_bus=*/false);
  EXPECT_EQ(second->wait_exit(), 101);
  EXPECT_NE(second->stderr_text().find("Failed to setup app: error encountered during setup hook: "
                                       "Inna instancja Velun używa rejestru pobierania."),
            std::string::npos)
      << second->stderr_text();

  EXPECT_TRUE(fs::exists(staged)) << "the second instance deleted the first one's staged file";
  EXPECT_TRUE(first->running());
  EXPECT_EQ(first->eval("return 6 * 7;"), 42);
}

TEST(Window, SecondLaunchOnTheSessionBusHandsOverAndExitsZero) {
  Desktop desktop;
  auto first = desktop.start_test_flavour();
  ASSERT_TRUE(first->wait_event("ready")) << first->stderr_text();

  auto plain = desktop.start_shipped();
  EXPECT_EQ(plain->wait_exit(), 0) << plain->stderr_text();
  EXPECT_TRUE(first->wait_event("reopen"));

  const std::string link = "velun://passkey/complete?code=abc";
  auto linked = desktop.start_shipped({link});
  EXPECT_EQ(linked->wait_exit(), 0) << linked->stderr_text();
  auto opened = first->wait_event("opened");
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["urls"], json::array({link}));
  EXPECT_TRUE(first->running());
}

TEST(Window, ColourSchemeFollowsTheDesktopLive) {
  Desktop desktop;
  const std::vector<std::string> key = {"org.gnome.desktop.interface", "color-scheme"};
  if (desktop.run_tool("gsettings", {"get", key[0], key[1]}) != 0) {
    GTEST_SKIP() << "the desktop's colour-scheme setting is not installed";
  }
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  const std::string dark_when = page_waits + "return scheme(true);";
  EXPECT_EQ(app->eval("return matchMedia('(prefers-color-scheme: dark)').matches;"), false);
  const std::string background = "return getComputedStyle(document.body).backgroundColor;";
  const auto light_background = app->eval(background);

  ASSERT_EQ(desktop.run_tool("gsettings", {"set", key[0], key[1], "prefer-dark"}), 0);
  EXPECT_EQ(app->eval(dark_when), true) << "the page did not turn dark";
  EXPECT_NE(app->eval(background), light_background) << "the stylesheet did not follow the scheme";

  ASSERT_EQ(desktop.run_tool("gsettings", {"set", key[0], key[1], "default"}), 0);
  EXPECT_EQ(app->eval(page_waits + "return scheme(false);"), true);
  EXPECT_EQ(app->eval(background), light_background);
}

TEST(Window, OurPageMayReadTheClipboardOutsideAGesture) {
  // The recovery-key sheet clears the clipboard a minute after a copy, only
  // if it still holds the key: a read no click started.
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  ASSERT_EQ(app->request({{"clipboard", "copied elsewhere"}}).value("ok", false), true);
  const json read = app->eval(
      "try { return await navigator.clipboard.readText(); } catch (e) { return 'refused: ' + e; }");
  EXPECT_EQ(read, "copied elsewhere");
}

}  // namespace
}  // namespace window_test
