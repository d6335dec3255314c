// Links in an assistant answer, clicked with the mouse in the real window: a
// link to the product's own web host opens in the desktop's default browser
// (a recording program registered for https in the test's own XDG folders)
// while the window stays on its page and no window opens beside it; a page
// link that asks for a new window on any other host is refused. An answer's
// text written through the web view's asynchronous clipboard is what other
// applications read from the desktop's clipboard, Polish letters included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.hpp"
#include "test_browser.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* product_link = "https://velun.app/help/links?from=answer";
constexpr const char* foreign_link = "https://example.com/new-window";

// Clicks the left button at a point of the page in window "main". The web
// view fills the window below its menu bar: the page's top left corner is
// that far below the window's.
void click_in_page(Desktop& desktop, Process& app, const json& at) {
  const json window = app.request({{"window", "main"}}).at("value");
  const json& view = window.at("view");
  const int x = window.at("x").get<int>() + window.at("width").get<int>() - view.at("width").get<int>() +
                at.at("x").get<int>();
  const int y = window.at("y").get<int>() + window.at("height").get<int>() - view.at("height").get<int>() +
                at.at("y").get<int>();
  ASSERT_EQ(desktop.run_tool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}),
            0);
}

TEST(LinksWindow, AProductLinkOpensInTheBrowserAndAnyOtherNewWindowIsRefused) {
  Desktop desktop;
  const fs::path browser = install_test_browser(desktop);
  auto app = desktop.start_test_flavour(scripted_page_args());
  wait_until_painted(*app);

  // The answer as the chat renders it, and beside it a link of the page's
  // own to another host in a new window; both kept in view, above the page.
  const json shown = app->eval(
      page_waits + "await loaded(); const H = window.__velunHarness;"
                   "if (!H) throw new Error('the harness page did not load');"
                   "const place = (element, top) => { element.style.cssText = "
                   "  `position:fixed;top:${top}px;left:40px;font-size:28px;z-index:2147483647;background:#fff`; };"
                   "const answer = H.mountAnswer(" +
      json(std::string("Read [the help](") + product_link + ") or [elsewhere](https://example.com/elsewhere).")
          .dump() +
      ");"
      "place(answer, 40);"
      "const foreign = document.createElement('a');"
      "foreign.href = " +
      json(foreign_link).dump() +
      "; foreign.target = '_blank'; foreign.rel = 'noreferrer noopener'; foreign.textContent = 'another site';"
      "document.body.append(foreign); place(foreign, 160);"
      "await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));"
      "const centre = (element) => { const r = element.getBoundingClientRect();"
      "  return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)}; };"
      "const links = [...answer.querySelectorAll('a')];"
      "return {links: links.map((a) => ({href: a.href, target: a.target, rel: a.rel})),"
      "  product: centre(links[0]), foreign: centre(foreign),"
      "  inactive: [...answer.querySelectorAll('.assistant-inactive-link')].map((s) => s.textContent),"
      "  home: location.href};");
  ASSERT_EQ(shown.at("links").size(), 1u) << shown.dump();
  EXPECT_EQ(shown.at("links")[0].value("href", ""), product_link);
  EXPECT_EQ(shown.at("links")[0].value("target", ""), "_blank");
  EXPECT_EQ(shown.at("inactive"), json::array({"elsewhere"}));
  const std::string home = shown.value("home", "");
  const int loads = page_loads_started(*app);

  click_in_page(desktop, *app, shown.at("foreign"));
  ASSERT_TRUE(app->wait_stderr([](const std::string& said) {
    return said.find("a new window refused: https:") != std::string::npos;
  })) << app->stderr_text();

  click_in_page(desktop, *app, shown.at("product"));
  const std::string opened =
      wait_file(browser, [](const std::string& record) { return record.find('\n') != std::string::npos; });
  // The browser was handed the product link only: the refused one, decided
  // before it, never reached it.
  EXPECT_EQ(opened, std::string(product_link) + "\n") << app->stderr_text();

  // The window never moved: the same page, nothing loaded in it, and the
  // answer still shown.
  EXPECT_EQ(app->eval("return location.href;"), home);
  EXPECT_EQ(page_loads_started(*app), loads) << "a page started loading in the window";
  EXPECT_EQ(app->eval("return document.querySelector('[data-harness-answer] a')?.href ?? null;"), product_link);
  EXPECT_TRUE(app->running());
}

// What another application reads from the desktop's clipboard as text.
std::string desktop_clipboard(Desktop& desktop) {
  const fs::path out = desktop.root() / "clipboard.txt";
  fs::remove(out);
  desktop.run_tool("sh", {"-c", "xclip -selection clipboard -o -t UTF8_STRING > '" + out.string() + "' 2>/dev/null"});
  return browser_record(out);
}

TEST(AnswerWindow, AnAnswerCopiedThroughTheAsynchronousClipboardReachesTheDesktopWhole) {
  Desktop desktop;
  auto app = desktop.start_test_flavour(scripted_page_args());
  wait_until_painted(*app);
  const std::string answer = "Zażółć gęślą jaźń: 3 pliki przeniesiono do „Faktury 2026”.\nGotowe ✓";
  const json copied = app->eval(page_waits + "await loaded(); const H = window.__velunHarness;"
                                             "const shown = H.mountAnswer(" +
                                json(answer).dump() +
                                ");"
                                "const text = shown.innerText;"
                                "await navigator.clipboard.writeText(text);"
                                "return text;");
  ASSERT_TRUE(copied.is_string()) << copied.dump();
  EXPECT_NE(copied.get<std::string>().find("Zażółć gęślą jaźń"), std::string::npos) << copied.dump();
  EXPECT_EQ(desktop_clipboard(desktop), copied.get<std::string>());
}

}  // namespace
}  // namespace window_test
