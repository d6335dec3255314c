// The key commands from the real page through the real bridge, with the
// master key kept in a real Secret Service (a throw-away gnome-keyring on
// the test's private session bus).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness.hpp"
#include "velun_crypto/keys.hpp"
#include "velun_crypto/wrapping.hpp"

namespace window_test {
namespace {

constexpr const char* user = "3a7c1e9b-5d2f-4b8a-9c6e-0f1e2d3c4b5a";
constexpr const char* content_id = "7e5d4c3b-2a19-4807-b6a5-948372615040";

// A desktop whose session bus carries an unlocked Secret Service kept under
// the desktop's temporary home, and the application running on it.
struct KeyringDesktop {
  KeyringDesktop() {
    keyring = std::make_unique<Process>(
        "sh",
        std::vector<std::string>{"-c", "printf %s velun-window-keyring | exec gnome-keyring-daemon --foreground "
                                       "--unlock --components=secrets"},
        desktop.env());
    const int owned = desktop.run_tool(
        "sh", {"-c",
               "for i in $(seq 1 200); do gdbus call --session --dest org.freedesktop.DBus "
               "--object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "
               "org.freedesktop.secrets 2>/dev/null | grep -q true && exit 0; sleep 0.1; done; exit 1"});
    EXPECT_EQ(owned, 0) << "the Secret Service did not come up: " << keyring->stderr_text();
    app = desktop.start_test_flavour();
    wait_until_painted(*app);
  }

  // Runs one command from the page: {"ok": reply} or {"error": rejection}.
  json invoke(const std::string& command, const json& args) {
    return app->eval("try { return {ok: await window.__VELUN_INTERNALS__.invoke(" + json(command).dump() + ", " +
                     args.dump() + ")}; } catch (e) { return {error: e}; }");
  }

  Desktop desktop;
  std::unique_ptr<Process> keyring;
  std::unique_ptr<Process> app;
};

// What the service would hold for one encrypted file: its file key wrapped
// under the master key that the recovery key opens.
std::string wrapped_file_key(const json& created, const velun_crypto::keys::FileKey& file_key) {
  const auto recovery = velun_crypto::keys::RecoveryKey::parse(created.value("recoveryKey", "")).value();
  const auto wrapped = velun_crypto::wrapping::WrappedKey::from_storage_string(created.value("wrappedMasterKey", ""));
  const auto master = velun_crypto::wrapping::unwrap_master_key(wrapped.value(), recovery).value();
  return velun_crypto::wrapping::try_wrap_file_key(file_key, master, content_id).value().to_storage_string();
}

TEST(KeysWindow, CreateCommitAndRestoreOnAnotherDeviceGiveTheSameKey) {
  const auto file_key = velun_crypto::keys::FileKey::try_generate().value();
  json created;
  std::string shared_before;
  {
    KeyringDesktop first;
    EXPECT_EQ(first.invoke("keys_local_status", {{"userId", user}}), (json{{"ok", {{"hasLocalKey", false}}}}));
    const json reply = first.invoke("keys_create", {{"userId", user}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    created = reply["ok"];
    EXPECT_EQ(created.value("recoveryKey", "").size(), 69u);
    EXPECT_TRUE(created.value("wrappedMasterKey", "").starts_with("v1."));
    EXPECT_EQ(created.value("wrappedMasterKey", "").size(), 99u);

    EXPECT_EQ(first.invoke("keys_commit", {{"userId", user}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(first.invoke("keys_local_status", {{"userId", user}}), (json{{"ok", {{"hasLocalKey", true}}}}));

    const json shared = first.invoke(
        "share_file_key", {{"userId", user}, {"contentId", content_id}, {"wrappedKey", wrapped_file_key(created, file_key)}});
    ASSERT_TRUE(shared.contains("ok")) << shared.dump();
    shared_before = shared["ok"].get<std::string>();
    EXPECT_EQ(shared_before, file_key.to_share_string());
  }

  KeyringDesktop second;  // a fresh store: nothing of the first device's
  const json share_args = {
      {"userId", user}, {"contentId", content_id}, {"wrappedKey", wrapped_file_key(created, file_key)}};
  EXPECT_EQ(second.invoke("keys_local_status", {{"userId", user}}), (json{{"ok", {{"hasLocalKey", false}}}}));
  EXPECT_EQ(second.invoke("share_file_key", share_args), (json{{"error", "key_missing"}}));
  EXPECT_EQ(second.invoke("keys_restore", {{"userId", user},
                                           {"recoveryKey", created["recoveryKey"]},
                                           {"wrappedMasterKey", created["wrappedMasterKey"]}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(second.invoke("keys_local_status", {{"userId", user}}), (json{{"ok", {{"hasLocalKey", true}}}}));
  EXPECT_EQ(second.invoke("share_file_key", share_args), (json{{"ok", shared_before}}));
}

}  // namespace
}  // namespace window_test
