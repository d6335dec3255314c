// The key and session-token commands through the command handler, with the
// fake application and in-memory stores in place of the system's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "session/session.hpp"
#include "support/fake_app.hpp"
#include "support/memory_store.hpp"
#include "velun_crypto/wrapping.hpp"
#include "support/command_call.hpp"

namespace {

using nlohmann::json;
using velun_platform::StoreError;
using velun_shell::ReplyValue;
using velun_test::MemoryStore;

constexpr const char* user = "9d3e8b1c-7a2f-4e6d-b5c4-112233445566";
constexpr const char* account_name = "master-key:9d3e8b1c-7a2f-4e6d-b5c4-112233445566";
constexpr const char* content_id = "c0ffee00-1234-4abc-8def-001122334455";

// One application with its key manager over an in-memory store and an
// in-memory store for the session token.
struct KeyApp {
  KeyApp() : tokens(std::make_shared<MemoryStore>()) {
    auto owned = std::make_unique<MemoryStore>();
    keys = owned.get();  // the key manager owns its store; this is a view
    app.states().manage(std::make_shared<velun_lib::crypto::KeyManager>(std::move(owned)));
    app.states().manage(velun_lib::session::TokenStores::replaced_by(tokens));
  }
  velun_test::FakeApp app;
  MemoryStore* keys = nullptr;
  std::shared_ptr<MemoryStore> tokens;
};

class KeyCommandsTest : public ::testing::Test {
 protected:
  ReplyValue invoke(const std::string& name, const json& args, KeyApp* on = nullptr) {
    const auto reply = velun_test::call_command((on ? on : &main)->app, name, args.dump());
    if (reply.kind == ReplyValue::Kind::Error) rejections.push_back(reply.json);
    return reply;
  }

  // The reply as JSON, failing the test on a rejection.
  json ok(const std::string& name, const json& args, KeyApp* on = nullptr) {
    const auto reply = invoke(name, args, on);
    EXPECT_EQ(reply.kind, ReplyValue::Kind::Json) << name << " rejected with " << reply.json;
    return reply.kind == ReplyValue::Kind::Json ? json::parse(reply.json) : json();
  }

  // The rejection's text (the error code for a body's rejection).
  std::string rejected(const std::string& name, const json& args, KeyApp* on = nullptr) {
    const auto reply = invoke(name, args, on);
    EXPECT_EQ(reply.kind, ReplyValue::Kind::Error) << name << " replied " << reply.json;
    const auto value = json::parse(reply.json);
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  json created(const std::string& id = user) { return ok("keys_create", {{"userId", id}}); }
  bool has_local_key(const std::string& id = user, KeyApp* on = nullptr) {
    return ok("keys_local_status", {{"userId", id}}, on)["hasLocalKey"].get<bool>();
  }

  KeyApp main;
  MemoryStore& keys = *main.keys;
  MemoryStore& tokens = *main.tokens;
  std::vector<std::string> rejections;
};

TEST_F(KeyCommandsTest, CreateCommitAndStatus) {
  EXPECT_EQ(invoke("keys_local_status", {{"userId", user}}).json, R"({"hasLocalKey":false})");
  const auto reply = invoke("keys_create", {{"userId", user}});
  ASSERT_EQ(reply.kind, ReplyValue::Kind::Json) << reply.json;
  // These two keys in this order, nothing else.
  EXPECT_TRUE(std::regex_match(
      reply.json, std::regex(R"(\{"recoveryKey":"[0-9A-Z-]{69}","wrappedMasterKey":"v1\.[A-Za-z0-9_-]{96}"\})")))
      << reply.json;
  EXPECT_FALSE(has_local_key());

  EXPECT_EQ(ok("keys_commit", {{"userId", user}}), json());
  EXPECT_EQ(invoke("keys_local_status", {{"userId", user}}).json, R"({"hasLocalKey":true})");
  EXPECT_EQ(rejected("keys_create", {{"userId", user}}), "key_exists");
  EXPECT_EQ(rejected("keys_commit", {{"userId", user}}), "key_exists");
}

TEST_F(KeyCommandsTest, UserIdsInAnyUuidSpellingNameOneAccount) {
  created("9D3E8B1C-7A2F-4E6D-B5C4-112233445566");
  EXPECT_EQ(ok("keys_commit", {{"userId", "9d3e8b1c7a2f4e6db5c4112233445566"}}), json());
  EXPECT_TRUE(has_local_key("{9d3e8b1c-7a2f-4e6d-b5c4-112233445566}"));
  EXPECT_TRUE(has_local_key("urn:uuid:9d3e8b1c-7a2f-4e6d-b5c4-112233445566"));
  EXPECT_TRUE(keys.item(account_name).has_value());

  // Not a UUID: an error, never "no key", and the store is not asked.
  const int reads = keys.reads();
  for (const char* command : {"keys_local_status", "keys_create", "keys_commit", "keys_discard"}) {
    EXPECT_EQ(rejected(command, {{"userId", "user-1"}}), "key_access_failed") << command;
  }
  EXPECT_EQ(keys.reads(), reads);
}

TEST_F(KeyCommandsTest, PendingKeyProtocol) {
  const auto first = created();
  EXPECT_EQ(rejected("keys_create", {{"userId", user}}), "key_setup_active");
  EXPECT_EQ(ok("keys_discard", {{"userId", user}}), json());
  EXPECT_EQ(ok("keys_discard", {{"userId", user}}), json());
  EXPECT_EQ(rejected("keys_commit", {{"userId", user}}), "key_pending_missing");
  const auto second = created();
  EXPECT_NE(second["recoveryKey"], first["recoveryKey"]);
  EXPECT_NE(second["wrappedMasterKey"], first["wrappedMasterKey"]);
}

TEST_F(KeyCommandsTest, FailedCommitCanBeRetried) {
  created();
  keys.fail_set(StoreError::platform(5));
  EXPECT_EQ(rejected("keys_commit", {{"userId", user}}), "key_access_failed");
  keys.fail_get(StoreError::unavailable());
  EXPECT_EQ(rejected("keys_commit", {{"userId", user}}), "key_store_unavailable");
  EXPECT_FALSE(keys.item(account_name).has_value());
  EXPECT_EQ(ok("keys_commit", {{"userId", user}}), json());
  EXPECT_TRUE(has_local_key());
}

TEST_F(KeyCommandsTest, RestoreOnAFreshStoreGivesBackTheSameKey) {
  const auto keys_created = created();
  ASSERT_EQ(ok("keys_commit", {{"userId", user}}), json());
  const auto stored = keys.item(account_name).value();
  const auto master =
      velun_crypto::keys::MasterKey::from_keychain_string(std::string(stored.begin(), stored.end())).value();
  const auto file_key = velun_crypto::keys::FileKey::try_generate().value();
  const auto wrapped = velun_crypto::wrapping::try_wrap_file_key(file_key, master, content_id)->to_storage_string();
  const json share_args = {{"userId", user}, {"contentId", content_id}, {"wrappedKey", wrapped}};
  const auto before = ok("share_file_key", share_args);
  EXPECT_EQ(before, file_key.to_share_string());

  KeyApp other_device;
  EXPECT_EQ(rejected("share_file_key", share_args, &other_device), "key_missing");
  EXPECT_EQ(ok("keys_restore",
               {{"userId", user},
                {"recoveryKey", keys_created["recoveryKey"]},
                {"wrappedMasterKey", keys_created["wrappedMasterKey"]}},
               &other_device),
            json());
  EXPECT_TRUE(has_local_key(user, &other_device));
  EXPECT_EQ(ok("share_file_key", share_args, &other_device), before);
}

TEST_F(KeyCommandsTest, RestoreWhilePendingThenCommitIsKeyExists) {
  KeyApp escrow_device;
  const auto escrow = ok("keys_create", {{"userId", user}}, &escrow_device);
  created();
  EXPECT_EQ(ok("keys_restore", {{"userId", user},
                                {"recoveryKey", escrow["recoveryKey"]},
                                {"wrappedMasterKey", escrow["wrappedMasterKey"]}}),
            json());
  EXPECT_EQ(rejected("keys_commit", {{"userId", user}}), "key_exists");
  EXPECT_EQ(rejected("keys_restore", {{"userId", user},
                                      {"recoveryKey", escrow["recoveryKey"]},
                                      {"wrappedMasterKey", escrow["wrappedMasterKey"]}}),
            "key_exists");
}

TEST_F(KeyCommandsTest, RestoreRefusals) {
  KeyApp escrow_device;
  const auto escrow = ok("keys_create", {{"userId", user}}, &escrow_device);
  const auto other = ok("keys_create", {{"userId", content_id}}, &escrow_device);
  std::string checksum_only = escrow["recoveryKey"];
  checksum_only.back() = checksum_only.back() == '0' ? '1' : '0';
  const std::string recovery = escrow["recoveryKey"];
  const std::string wrapped = escrow["wrappedMasterKey"];
  struct Case {
    std::string recovery, wrapped;
    const char* code;
  };
  for (const auto& c : {Case{checksum_only, wrapped, "recovery_key_checksum"},
                        Case{recovery.substr(0, 64), wrapped, "recovery_key_malformed"},
                        Case{other["recoveryKey"], wrapped, "recovery_key_wrong"},
                        Case{recovery, "v1.AAAA", "recovery_key_wrong"}}) {
    EXPECT_EQ(rejected("keys_restore", {{"userId", user}, {"recoveryKey", c.recovery}, {"wrappedMasterKey", c.wrapped}}),
              c.code);
  }
  EXPECT_FALSE(has_local_key());
}

TEST_F(KeyCommandsTest, AnUnusableStoredValueIsNoKeyAndRestoreReplacesIt) {
  KeyApp escrow_device;
  const auto escrow = ok("keys_create", {{"userId", user}}, &escrow_device);
  keys.put(account_name, {0xFF});
  EXPECT_FALSE(has_local_key());
  EXPECT_EQ(rejected("share_file_key", {{"userId", user}, {"contentId", content_id}, {"wrappedKey", "v1.x"}}),
            "key_missing");
  EXPECT_EQ(rejected("keys_create", {{"userId", user}}), "key_exists");
  EXPECT_EQ(rejected("keys_commit", {{"userId", user}}), "key_exists");
  EXPECT_EQ(keys.item(account_name), (MemoryStore::Bytes{0xFF}));
  EXPECT_EQ(ok("keys_restore", {{"userId", user},
                                {"recoveryKey", escrow["recoveryKey"]},
                                {"wrappedMasterKey", escrow["wrappedMasterKey"]}}),
            json());
  EXPECT_TRUE(has_local_key());
}

TEST_F(KeyCommandsTest, ShareFileKeyRefusesANonUuidContentIdBeforeTheStore) {
  for (const char* id : {"", "file-1", "c0ffee00-1234-4abc-8def-00112233445"}) {
    EXPECT_EQ(rejected("share_file_key", {{"userId", user}, {"contentId", id}, {"wrappedKey", "v1.x"}}),
              "crypto_failed");
  }
  EXPECT_EQ(keys.reads(), 0);
}

TEST_F(KeyCommandsTest, StoreAndJobFailuresGiveTheFamilyCodes) {
  keys.fail_get(StoreError::unavailable(), 2);
  EXPECT_EQ(rejected("keys_local_status", {{"userId", user}}), "key_store_unavailable");
  EXPECT_EQ(rejected("keys_create", {{"userId", user}}), "key_store_unavailable");

  // A failure escaping the store ends the job without a result, inside the
  // lock for create: from then on the lock-taking commands are refused.
  keys.throw_on_read(true);
  EXPECT_EQ(rejected("keys_local_status", {{"userId", user}}), "key_access_failed");
  EXPECT_EQ(rejected("keys_create", {{"userId", user}}), "key_access_failed");
  keys.throw_on_read(false);
  EXPECT_EQ(rejected("keys_discard", {{"userId", user}}), "key_access_failed");
  EXPECT_EQ(rejected("keys_create", {{"userId", user}}), "key_access_failed");
  EXPECT_FALSE(has_local_key());

  tokens.throw_on_read(true);
  EXPECT_EQ(rejected("session_load", json::object()), "keychain_task_failed");
}

TEST_F(KeyCommandsTest, MissingArgumentsAreRefusedBeforeTheKeyManager) {
  const auto text = rejected("keys_create", json::object());
  EXPECT_NE(text.find("missing required key userId"), std::string::npos) << text;
  EXPECT_NE(text.find("keys_create"), std::string::npos) << text;
  EXPECT_EQ(keys.reads(), 0);
}

TEST_F(KeyCommandsTest, SessionTokenRoundTrips) {
  EXPECT_EQ(ok("session_load", json::object()), json());
  EXPECT_EQ(ok("session_clear", json::object()), json());

  // Stored byte for byte: spaces, quotes, escapes, control characters, any script.
  const std::string tokens_to_try[] = {"  token with spaces  ", "first", "\"q\"\\\n\t\x01 żółć ✓ 🙂", ""};
  for (const auto& token : tokens_to_try) {
    EXPECT_EQ(ok("session_save", {{"token", token}}), json());
    const auto stored = tokens.item("session-token").value();
    EXPECT_EQ(std::string(stored.begin(), stored.end()), token);
    EXPECT_EQ(ok("session_load", json::object()), token);
  }
  EXPECT_EQ(ok("session_clear", json::object()), json());
  EXPECT_FALSE(tokens.item("session-token").has_value());
  EXPECT_EQ(ok("session_load", json::object()), json());
}

TEST_F(KeyCommandsTest, StoredSessionValuesThatAreNotTextAreInvalidAndKept) {
  const std::vector<MemoryStore::Bytes> not_text = {
      {0xFF}, {'a', 0xC3}, {0xC0, 0x80}, {0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0x80}};
  for (const auto& value : not_text) {
    tokens.put("session-token", value);
    EXPECT_EQ(rejected("session_load", json::object()), "session_invalid");
    EXPECT_EQ(tokens.item("session-token"), value);
  }
  tokens.put("session-token", {});
  EXPECT_EQ(ok("session_load", json::object()), "");
}

TEST_F(KeyCommandsTest, SessionStoreFailuresAreKeychainFailed) {
  tokens.fail_get(StoreError::unavailable());
  EXPECT_EQ(rejected("session_load", json::object()), "keychain_failed");
  tokens.fail_set(StoreError::platform(-1));
  EXPECT_EQ(rejected("session_save", {{"token", "t"}}), "keychain_failed");
  tokens.fail_delete(StoreError::platform(-1));
  EXPECT_EQ(rejected("session_clear", json::object()), "keychain_failed");
  EXPECT_EQ(keys.size(), 0u);  // the session commands never use the key store
}

TEST_F(KeyCommandsTest, NoSecretAppearsInAnyRejection) {
  KeyApp escrow_device;
  const auto escrow = ok("keys_create", {{"userId", user}}, &escrow_device);
  const std::string recovery = escrow["recoveryKey"];
  const std::string token = "secret-session-token-value";
  // Refusals of every kind with secrets among the arguments.
  tokens.fail_set(StoreError::platform(-1));
  invoke("session_save", {{"token", token}});
  invoke("session_save", {{"token", json::array({token})}});
  invoke("keys_restore", {{"userId", 7}, {"recoveryKey", recovery}, {"wrappedMasterKey", escrow["wrappedMasterKey"]}});
  invoke("keys_restore", {{"userId", user}, {"recoveryKey", json::array({recovery})}, {"wrappedMasterKey", "v1.x"}});
  invoke("keys_restore", {{"userId", "bad"}, {"recoveryKey", recovery}, {"wrappedMasterKey", "v1.x"}});
  keys.fail_set(StoreError::platform(-1));
  invoke("keys_restore", {{"userId", user}, {"recoveryKey", recovery}, {"wrappedMasterKey", escrow["wrappedMasterKey"]}});
  tokens.put("session-token", {'x', 0xFF});
  invoke("session_load", json::object());

  ASSERT_GE(rejections.size(), 7u);
  for (const auto& rejection : rejections) {
    EXPECT_EQ(rejection.find(recovery), std::string::npos) << rejection;
    EXPECT_EQ(rejection.find(recovery.substr(0, 14)), std::string::npos) << rejection;
    EXPECT_EQ(rejection.find(token), std::string::npos) << rejection;
  }
}

}  // namespace

namespace {

TEST(KeyCommandsWithoutKeyManager, AreRefusedBeforeTheBody) {
  velun_test::FakeApp app;  // nothing registered
  const auto reply = velun_test::call_command(app, "keys_local_status", json{{"userId", user}}.dump());
  ASSERT_EQ(reply.kind, ReplyValue::Kind::Error);
  EXPECT_EQ(json::parse(reply.json),
            "state not registered for key `manager` of command `keys_local_status`: the state must be registered "
            "before the command is used");
}

}  // namespace
