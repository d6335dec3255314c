// The transfers tray as the real window shows it, for a person to look at:
// the development page with the tray (ui/transfers.html) filled with an
// active, a failed and a saved row, a folder batch, an interrupted planning
// and unfinished uploads; collapsed, expanded, and with a batch's details
// open, in the desktop's light and dark schemes. The shots are kept beside
// the test program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

// Waits until two frames have been drawn since the last change.
constexpr const char* painted = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));";

struct Shots {
  Shot collapsed;
  Shot expanded;
  Shot details;
};

Shots take(Desktop& desktop, Process& app, const std::string& scheme) {
  const fs::path folder = VELUN_ARTIFACTS;
  Shots shots;
  // Collapsed: the tray line and its progress strip.
  EXPECT_EQ(app.eval(page_waits + "document.querySelector('.tray-toggle')?.getAttribute('aria-expanded') === 'true' &&"
                                  " document.querySelector('.tray-toggle').click();"
                                  "await wait(() => document.querySelector('.tray-list')?.hidden, 'the closed tray');" +
                     painted + "return true;"),
            true);
  shots.collapsed = screenshot_window(desktop, app, folder / ("tray-collapsed-" + scheme + ".png"));
  EXPECT_EQ(app.eval(page_waits + "document.querySelector('.tray-toggle').click();"
                                  "await wait(() => !document.querySelector('.tray-list').hidden, 'the open tray');" +
                     painted + "return true;"),
            true);
  shots.expanded = screenshot_window(desktop, app, folder / ("tray-expanded-" + scheme + ".png"));
  EXPECT_EQ(app.eval(page_waits + "const details = await wait(() => [...document.querySelectorAll('.batch-details')].at(-1), 'a batch');"
                                  "details.open = true;"
                                  "details.scrollIntoView({ block: 'end' });" +
                     painted + "return details.open;"),
            true);
  shots.details = screenshot_window(desktop, app, folder / ("tray-details-" + scheme + ".png"));
  EXPECT_EQ(app.eval("[...document.querySelectorAll('.batch-details')].at(-1).open = false; return true;"), true);
  return shots;
}

TEST(TransfersTrayShots, CollapsedExpandedAndDetailsInBothSchemes) {
  Desktop desktop;
  const std::vector<std::string> key = {"org.gnome.desktop.interface", "color-scheme"};
  if (desktop.run_tool("gsettings", {"get", key[0], key[1]}) != 0) {
    GTEST_SKIP() << "the desktop's colour-scheme setting is not installed";
  }
  const std::string page = VELUN_TRANSFERS_PAGE_DIR;
  auto app = desktop.start_test_flavour({"--asset-dir", page, "--index", page + "/transfers.html"});
  wait_until_painted(*app);
  ASSERT_EQ(app->eval(page_waits + "await wait(() => window.__transfers, 'the transfers page');"
                                   "window.__transfers.showcase(); window.__transfers.batch(30);"
                                   "await wait(() => document.querySelector('.tray-toggle'), 'the tray');"
                                   "await document.fonts.ready; return true;"),
            true)
      << app->stderr_text();
  // What the shots must show, read from the page itself: the unfinished
  // banner, the interrupted planning, and the rows.
  const json shown = app->eval(
      page_waits + "document.querySelector('.tray-toggle').click();"
                   "await wait(() => !document.querySelector('.tray-list').hidden, 'the open tray');"
                   "const text = document.querySelector('.tray-list').innerText;"
                   "document.querySelector('.tray-toggle').click();"
                   "return { text, line: document.querySelector('.tray-line').innerText };");
  const std::string text = shown.value("text", "");
  for (const char* expected : {"2 unfinished uploads", "Uploaded 0 of 1.", "Uploaded 29 of 30.",
                               "Quarterly report.pdf", "Budget.xlsx", "Contract.pdf"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " is not shown:\n" << text;
  }
  EXPECT_FALSE(shown.value("line", "").empty());

  const Shots light = take(desktop, *app, "light");
  ASSERT_EQ(desktop.run_tool("gsettings", {"set", key[0], key[1], "prefer-dark"}), 0);
  ASSERT_EQ(app->eval(page_waits + "return scheme(true);"), true) << "the page did not see the dark scheme";
  const Shots dark = take(desktop, *app, "dark");
  for (const auto& [name, light_shot, dark_shot] :
       {std::tuple{"collapsed", light.collapsed, dark.collapsed}, std::tuple{"expanded", light.expanded, dark.expanded},
        std::tuple{"details", light.details, dark.details}}) {
    SCOPED_TRACE(name);
    EXPECT_GT(light_shot.deviation, 0.02) << "the light shot shows nothing";
    EXPECT_GT(dark_shot.deviation, 0.02) << "the dark shot shows nothing";
    EXPECT_LT(dark_shot.mean, light_shot.mean) << "the tray did not follow the dark scheme";
  }
}

}  // namespace
}  // namespace window_test
