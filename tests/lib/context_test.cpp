// The built-in application context: policies, the window table, the
// updater settings, the page it serves and the service requests' settings.
// (The embedded page itself is checked by the window tests, which link it.)
#include "lib/context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/test_page.hpp"

namespace {

TEST(Context, PoliciesWindowAndUpdaterSettings) {
  EXPECT_EQ(velun_lib::context::release_policy(),
            "default-src 'self'; style-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://api.velun.app");
  EXPECT_EQ(velun_lib::context::development_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost "
            "http://localhost:8787 ws://localhost:1420");
  auto context = velun_lib::context::generated_context(velun_test::test_page());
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
  // The page and the icon are the ones handed in.
  EXPECT_EQ(context.window_icon_size, velun_lib::assets::window_icon_size);
  EXPECT_EQ(context.window_icon_rgba.data(), velun_test::test_window_icon.data());
  const auto served = context.assets->get("/index.html");
  ASSERT_TRUE(served);
  EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), velun_test::test_page_text);
  EXPECT_FALSE(context.assets->get("/missing.js"));
}

TEST(Context, ServiceRequestsGoToTheBuiltInHostWithTheProgramsUserAgent) {
  const auto config = velun_lib::context::transport_config();
  EXPECT_EQ(config.service_host, "api.velun.app");
  EXPECT_EQ(config.user_agent, "Velun/0.1.7 (macOS)");
  EXPECT_TRUE(config.connect_to.empty());
  EXPECT_TRUE(config.test_ca_pem.empty());
  EXPECT_FALSE(config.proxy);
}

}  // namespace
