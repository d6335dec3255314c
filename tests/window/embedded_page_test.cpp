// The page the executables embed, as the context serves it: every asset
// decompresses to what the build measured, and the window icon made from
// icons/icon.png. Here because the window tests are the tests that link the
// page build.
#include <gtest/gtest.h>

#include "lib/assets.hpp"
#include "lib/context.hpp"

namespace {

TEST(EmbeddedPage, ServesEveryAssetAndTheWindowIcon) {
  const auto page = velun_lib::assets::embedded_page();
  ASSERT_FALSE(page.assets.empty());
  auto context = velun_lib::context::generated_context(page);
  for (const auto& asset : page.assets) {
    auto served = context.assets->get(asset.path);
    ASSERT_TRUE(served) << asset.path;
    EXPECT_EQ(served->bytes.size(), asset.served_size) << asset.path;
  }
  EXPECT_TRUE(context.assets->get("/index.html"));
  // 512 x 512 raw RGBA pixels, a transparent corner and an opaque middle
  // (the rounded tile).
  ASSERT_EQ(context.window_icon_size, 512);
  ASSERT_EQ(context.window_icon_rgba.size(), 1'048'576u);
  EXPECT_EQ(context.window_icon_rgba[3], 0) << "corner alpha";
  EXPECT_EQ(context.window_icon_rgba[(256 * 512 + 256) * 4 + 3], 255) << "centre alpha";
}

}  // namespace
