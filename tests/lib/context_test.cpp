// The built-in application context: policies, the window table, the
// updater settings, the page it serves and the service requests' settings.
// (The embedded page itself is checked by the window tests, which link it.)
#include "lib/context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

#include "support/temp_folder.hpp"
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
  // The shipped network: no mapping, the system's trust store, proxies
  // from the environment or the desktop, https alone.
  EXPECT_TRUE(config.network.connect_to.empty());
  EXPECT_TRUE(config.network.ca_pem.empty());
  EXPECT_FALSE(config.network.proxy);
  EXPECT_FALSE(config.network.allow_http);
  EXPECT_EQ(config.network.limits_divisor, 1u);
}

// The local service's network of the test and development flavours: the
// mappings as given, the CA read from its file, and no proxy once a mapping
// makes the service local. A setting that cannot be used is an error that
// names it, never a network that silently reaches the real service.
TEST(Context, TheLocalServiceNetworkComesFromItsMappingAndCaFile) {
  velun_test::TempFolder folder;
  const auto ca = folder.path() / "ca.pem";
  std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  using velun_lib::context::local_service_network;

  const auto local = local_service_network({"api.velun.app:443:127.0.0.1:18443"}, ca);
  ASSERT_TRUE(local) << local.error();
  ASSERT_EQ(local->connect_to.size(), 1u);
  EXPECT_EQ(local->connect_to[0].host, "api.velun.app");
  EXPECT_EQ(local->connect_to[0].port, 443);
  EXPECT_EQ(local->connect_to[0].local_port, 18443);
  EXPECT_EQ(local->ca_pem.substr(0, 27), "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(local->proxy, "");
  EXPECT_FALSE(local->allow_http);

  // A CA alone trusts it for the real host, through whatever proxy applies.
  const auto trusted = local_service_network({}, ca);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_TRUE(trusted->connect_to.empty());
  EXPECT_FALSE(trusted->proxy);

  std::ofstream(folder.path() / "empty.pem").close();
  EXPECT_FALSE(local_service_network({"api.velun.app:443:10.0.0.1:18443"}, ca));
  EXPECT_FALSE(local_service_network({"api.velun.app:443"}, ca));
  EXPECT_FALSE(local_service_network({}, folder.path() / "missing.pem"));
  EXPECT_FALSE(local_service_network({}, folder.path() / "empty.pem"));
}

#ifndef VELUN_DEV
TEST(Context, OnlyTheDevelopmentFlavourHasANetworkOfItsOwn) {
  const auto network = velun_lib::context::development_network();
  ASSERT_TRUE(network) << network.error();
  EXPECT_FALSE(*network);
}
#endif

}  // namespace
