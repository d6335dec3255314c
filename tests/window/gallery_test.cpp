// The page's shared components as the real window shows them: the
// development gallery served by the test flavour, screenshotted in the
// desktop's light and dark schemes for a person to look at.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

TEST(Gallery, SharedComponentsInTheRealWindowInBothSchemes) {
  Desktop desktop;
  const std::vector<std::string> key = {"org.gnome.desktop.interface", "color-scheme"};
  if (desktop.run_tool("gsettings", {"get", key[0], key[1]}) != 0) {
    GTEST_SKIP() << "the desktop's colour-scheme setting is not installed";
  }
  const std::string gallery = VELUN_GALLERY_DIR;
  auto app = desktop.start_test_flavour({"--asset-dir", gallery, "--index", gallery + "/gallery.html"});
  wait_until_painted(*app);
  ASSERT_EQ(app->eval(page_waits + "return wait(() => document.body.dataset.galleryReady !== undefined, 'the gallery');"),
            true)
      << "the gallery did not render";
  ASSERT_EQ(app->eval("await document.fonts.ready; return document.fonts.status === 'loaded';"), true);

  const Shot light = screenshot_window(desktop, *app, fs::path(VELUN_ARTIFACTS) / "gallery-light.png");
  EXPECT_GT(light.deviation, 0.05) << "components are drawn, not an empty page";

  ASSERT_EQ(desktop.run_tool("gsettings", {"set", key[0], key[1], "prefer-dark"}), 0);
  ASSERT_EQ(app->eval(page_waits + "return scheme(true);"), true)
      << "the page did not see the desktop's dark scheme";
  ASSERT_EQ(app->eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;"),
            true);
  const Shot dark = screenshot_window(desktop, *app, fs::path(VELUN_ARTIFACTS) / "gallery-dark.png");
  EXPECT_GT(dark.deviation, 0.05);
  // Each half of the gallery pins its own theme, so what the window shows
  // must not change with the desktop's scheme.
  EXPECT_NEAR(dark.mean, light.mean, 0.01) << "a pinned panel followed the desktop's scheme";
}

}  // namespace
}  // namespace window_test
