// The command permission tables: the program's manifest, the grants of the
// window "main", run-time capabilities and the check of each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/acl.hpp"
#include "lib/commands.hpp"

namespace {

using velun_lib::acl::Tables;

velun_shell::Caller main_caller() { return velun_shell::Caller{"main", "main", true, "velun-app://localhost/"}; }

const std::vector<std::string> extension_keys = {
    "plugin:clipboard|read_text", "plugin:clipboard|write_text",
    "plugin:dialog|message",   "plugin:dialog|open",         "plugin:event|listen",
    "plugin:event|unlisten",   "plugin:process|restart",     "plugin:resources|close",
    "plugin:updater|check",    "plugin:updater|download",    "plugin:updater|install",
    "plugin:updater|download_and_install", "plugin:webview|print", "plugin:window|start_dragging",
};

class AclTest : public ::testing::Test {
 protected:
  std::unique_ptr<Tables> tables = velun_lib::acl::build_tables();
};

TEST_F(AclTest, TheProgramManifestHasAnAllowAndADenyPermissionPerName) {
  const auto manifest = tables->manifest("__app-acl__");
  ASSERT_TRUE(manifest);
  // Exactly the two permissions of every command and permission-only name.
  std::set<std::string> expected;
  std::vector<std::string_view> names;
  for (const auto& command : velun_lib::commands::all()) names.push_back(command.name);
  for (auto name : velun_lib::commands::permission_only_names()) names.push_back(name);
  for (auto name : names) {
    const auto allow = velun_lib::acl::permission_name("allow-", name);
    const auto deny = velun_lib::acl::permission_name("deny-", name);
    expected.insert({allow, deny});
    ASSERT_TRUE(manifest->permissions.contains(allow)) << allow;
    ASSERT_TRUE(manifest->permissions.contains(deny)) << deny;
    EXPECT_EQ(manifest->permissions.at(allow).allow, std::vector<std::string>{std::string(name)});
    EXPECT_TRUE(manifest->permissions.at(allow).deny.empty());
    EXPECT_EQ(manifest->permissions.at(deny).deny, std::vector<std::string>{std::string(name)});
    EXPECT_TRUE(manifest->permissions.at(deny).allow.empty());
  }
  std::set<std::string> present;
  for (const auto& [permission, _] : manifest->permissions) present.insert(permission);
  EXPECT_EQ(present, expected);
  EXPECT_FALSE(manifest->default_set);
  EXPECT_TRUE(manifest->sets.empty());

  const auto& allow = manifest->permissions.at("allow-api-request");
  EXPECT_EQ(allow.allow, std::vector<std::string>{"api_request"});
  EXPECT_TRUE(allow.deny.empty());
  const auto& deny = manifest->permissions.at("deny-api-request");
  EXPECT_TRUE(deny.allow.empty());
  EXPECT_EQ(deny.deny, std::vector<std::string>{"api_request"});
  EXPECT_TRUE(manifest->permissions.contains("allow-list-dir-folders"));
  EXPECT_TRUE(manifest->permissions.contains("deny-list-dir-recursive"));
  EXPECT_TRUE(manifest->permissions.contains("allow-assistant-notification-permission"));
}

TEST_F(AclTest, CarriesTheShellManifests) {
  const std::set<std::string> expected = {
      "__app-acl__", "clipboard", "core",     "core:app",        "core:event",   "core:image", "core:menu",
      "core:path",   "core:resources", "core:tray", "core:webview", "core:window", "dialog",
      "global-shortcut", "notification", "process", "updater"};
  const auto keys = tables->manifest_keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
  const auto core = tables->manifest("core");
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->default_set);
  EXPECT_TRUE(core->permissions.empty());
}

TEST_F(AclTest, GrantsExactlyTheCommandsAndTheExtensionCommandsToMain) {
  std::set<std::string> expected(extension_keys.begin(), extension_keys.end());
  for (const auto& command : velun_lib::commands::all()) expected.insert(std::string(command.name));
  const auto keys = tables->allowed_keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);

  for (const auto& key : expected) {
    EXPECT_TRUE(tables->allowed(key, main_caller())) << key;
    EXPECT_EQ(tables->grant_count(key), key == "plugin:dialog|message" ? 2u : 1u) << key;
    EXPECT_EQ(tables->denied_count(key), 0u) << key;
  }
}

TEST_F(AclTest, RefusesWhatIsNotGranted) {
  const std::string refused[] = {
      "list_dir_folders",
      "list_dir_recursive",
      "plugin:window|internal_toggle_maximize",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:notification|notify",
      "plugin:notification|request_permission",
      "plugin:global-shortcut|register",
      "plugin:dialog|save",
      "plugin:process|exit",
      "API_REQUEST",
      "api_request ",
      "unknown_command",
  };
  for (const auto& key : refused) EXPECT_FALSE(tables->allowed(key, main_caller())) << key;
}

TEST_F(AclTest, RefusesOtherWindowsAndRemotePages) {
  velun_shell::Caller other_window = main_caller();
  other_window.window_label = "settings";
  other_window.webview_label = "settings";
  velun_shell::Caller other_webview_in_main = main_caller();
  other_webview_in_main.webview_label = "preview";
  velun_shell::Caller main_webview_elsewhere = main_caller();
  main_webview_elsewhere.window_label = "settings";
  velun_shell::Caller remote = main_caller();
  remote.local = false;
  remote.url = "https://example.com/";

  for (const std::string key : {"api_request", "keys_create", "plugin:dialog|message", "plugin:event|listen"}) {
    EXPECT_FALSE(tables->allowed(key, other_window)) << key;
    EXPECT_FALSE(tables->allowed(key, main_webview_elsewhere)) << key;
    EXPECT_FALSE(tables->allowed(key, remote)) << key;
    // The grant names the window, so any web view of "main" is admitted.
    EXPECT_TRUE(tables->allowed(key, other_webview_in_main)) << key;
  }
}

TEST_F(AclTest, TheWindowStateCapabilityGrantsEmitToOnce) {
  EXPECT_FALSE(tables->allowed("plugin:event|emit_to", main_caller()));
  ASSERT_TRUE(tables->add_capability("window-state-sidebar", {"main"}, {"core:event:allow-emit-to"}));
  EXPECT_TRUE(tables->allowed("plugin:event|emit_to", main_caller()));
  EXPECT_FALSE(tables->allowed("plugin:event|emit", main_caller()));

  velun_shell::Caller remote = main_caller();
  remote.local = false;
  EXPECT_FALSE(tables->allowed("plugin:event|emit_to", remote));

  const auto again = tables->add({"window-state-sidebar", {}, {}, {"main"}, {}, {"core:event:allow-emit"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "capability window-state-sidebar already exists");
  EXPECT_FALSE(tables->allowed("plugin:event|emit", main_caller()));
  EXPECT_EQ(tables->grant_count("plugin:event|emit_to"), 1u);
}

TEST_F(AclTest, ACapabilityWithAnUnknownPermissionAddsNothing) {
  const std::vector<std::vector<std::string>> refused = {
      {"core:event:allow-emit", "core:event:allow-shout"},
      {"core:event:allow-emit", "nowhere:allow-emit"},
      {"core:event:allow-emit", "allow-list-dirs"},
  };
  for (const auto& permissions : refused) {
    const auto added = tables->add({"extra", {}, {}, {"main"}, {}, permissions});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "permission " + permissions.back() + " not found");
    EXPECT_FALSE(tables->allowed("plugin:event|emit", main_caller()));
  }
  // The refused identifier is still free.
  EXPECT_TRUE(tables->add_capability("extra", {"main"}, {"core:event:allow-emit"}));
  EXPECT_TRUE(tables->allowed("plugin:event|emit", main_caller()));
}

TEST_F(AclTest, ADeniedGrantWinsOverAnAllowedOne) {
  ASSERT_TRUE(tables->add_capability("lockdown", {"main"}, {"deny-api-request"}));
  EXPECT_FALSE(tables->allowed("api_request", main_caller()));
  EXPECT_TRUE(tables->allowed("api_cancel", main_caller()));
}

TEST_F(AclTest, WindowPatternsMatchLabels) {
  ASSERT_TRUE(tables->add_capability("aux", {"aux-*"}, {"allow-device-name"}));
  velun_shell::Caller aux = main_caller();
  for (const std::string label : {"aux-1", "aux-", "aux-panel"}) {
    aux.window_label = label;
    EXPECT_TRUE(tables->allowed("device_name", aux)) << label;
  }
  for (const std::string label : {"aux", "xaux-1", "main"}) {
    aux.window_label = label;
    aux.webview_label = label;
    EXPECT_EQ(tables->allowed("device_name", aux), label == "main") << label;
  }
}

TEST_F(AclTest, ChecksRunAlongsideARunTimeAddition) {
  std::vector<std::thread> checkers;
  for (int i = 0; i < 4; ++i) {
    checkers.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) ASSERT_TRUE(tables->allowed("keys_create", main_caller()));
    });
  }
  EXPECT_TRUE(tables->add_capability("window-state-sidebar", {"main"}, {"core:event:allow-emit-to"}));
  for (auto& checker : checkers) checker.join();
  EXPECT_TRUE(tables->allowed("plugin:event|emit_to", main_caller()));
}

TEST(AclNames, PermissionAndKeyForms) {
  EXPECT_EQ(velun_lib::acl::permission_name("allow-", "upload_journal_write_batch"),
            "allow-upload-journal-write-batch");
  EXPECT_EQ(velun_lib::acl::command_key("__app-acl__", "api_request"), "api_request");
  EXPECT_EQ(velun_lib::acl::command_key("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(velun_lib::acl::command_key("updater", "download_and_install"), "plugin:updater|download_and_install");
}

}  // namespace
