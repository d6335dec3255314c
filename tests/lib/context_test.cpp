// The built-in application context: policies, the window table, the
// updater settings, the embedded page and the service requests' settings.
#include "lib/context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(Context, PoliciesWindowAndUpdaterSettings) {
  EXPECT_EQ(velun_lib::context::release_policy(),
            "default-src 'self'; style-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://api.velun.app");
  EXPECT_EQ(velun_lib::context::development_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost "
            "http://localhost:8787 ws://localhost:1420");
  auto context = velun_lib::context::generated_context(velun_lib::assets::table());
  EXPECT_EQ(context.identifier, "app.velun.desktop");
  EXPECT_EQ(context.version, "0.1.7");
  EXPECT_EQ(context.package.minor, 1);
  EXPECT_EQ(context.package.patch, 7);
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Velun");
  EXPECT_EQ((std::array{main.width, main.height, main.min_width, main.min_height}), (std::array{1100, 720, 800, 560}));
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(context.web_process_sandbox);
  EXPECT_NE(context.plugin_settings.at("updater").find("/v1/check/{{target}}/{{arch}}/{{current_version}}"),
            std::string::npos);
  // The window icon: 512 x 512 raw RGBA pixels, a transparent corner and an
  // opaque middle (the rounded tile).
  ASSERT_EQ(context.window_icon_size, 512);
  ASSERT_EQ(context.window_icon_rgba.size(), 1'048'576u);
  EXPECT_EQ(context.window_icon_rgba[3], 0) << "corner alpha";
  EXPECT_EQ(context.window_icon_rgba[(256 * 512 + 256) * 4 + 3], 255) << "centre alpha";
  // The embedded page decompresses to what the build measured.
  for (const auto& asset : velun_lib::assets::table()) {
    auto served = context.assets->get(asset.path);
    ASSERT_TRUE(served) << asset.path;
    EXPECT_EQ(served->bytes.size(), asset.served_size) << asset.path;
  }
}

TEST(Context, ServiceRequestsGoToTheBuiltInHostWithTheProgramsUserAgent) {
  const auto config = velun_lib::context::transport_config();
  EXPECT_EQ(config.service_host, "api.velun.app");
  EXPECT_EQ(config.user_agent, "Velun/0.1.7 (macOS)");
  // The shipped network: no mapping, the system's trust store, proxies
  // from the environment or the desktop, https alone.
  EXPECT_TRUE(config.network.connect_to.empty());
  EXPECT_TRUE(config.network.ca_pem.empty());
  EXPECT_FALSE(config.network.proxy);
  EXPECT_FALSE(config.network.allow_http);
  EXPECT_EQ(config.network.limits_divisor, 1u);
}

}  // namespace
