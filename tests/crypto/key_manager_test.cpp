// The key manager over an in-memory store: accounts, the pending-key state
// table, restore, share texts, store failures and the broken lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.hpp"
#include "support/memory_store.hpp"
#include "uuid/uuid.hpp"
#include "velun_crypto/wrapping.hpp"

namespace {

using velun_crypto::keys::FileKey;
using velun_crypto::keys::MasterKey;
using velun_crypto::keys::RecoveryKey;
using velun_crypto::wrapping::WrappedKey;
using velun_lib::crypto::KeyManager;
using velun_platform::StoreError;
using velun_test::MemoryStore;

constexpr const char* user = "5f0c2a9e-3b1d-4c8e-9a7f-0123456789ab";
constexpr const char* account_name = "master-key:5f0c2a9e-3b1d-4c8e-9a7f-0123456789ab";
constexpr const char* content_id = "0b6e1f7a-2c3d-4e5f-8a9b-aabbccddeeff";

// A master key with its recovery key's text and its wrap, as the service
// would hold them after another device's setup.
struct Escrow {
  MasterKey master;
  std::string recovery_text;
  std::string wrapped_text;
};

Escrow make_escrow() {
  auto master = MasterKey::try_generate().value();
  auto recovery = RecoveryKey::try_generate().value();
  auto wrapped = velun_crypto::wrapping::try_wrap_master_key(master, recovery).value();
  return {std::move(master), recovery.to_display_string(), wrapped.to_storage_string()};
}

std::string keychain_text(const MasterKey& key) { return key.to_keychain_string(); }

class KeyManagerTest : public ::testing::Test {
 protected:
  KeyManagerTest() {
    auto owned = std::make_unique<MemoryStore>();
    store = owned.get();
    manager = std::make_unique<KeyManager>(std::move(owned));
  }

  std::optional<std::string> stored_text() const {
    const auto item = store->item(account_name);
    if (!item) return std::nullopt;
    return std::string(item->begin(), item->end());
  }

  // The stored key must open the wrap that create handed out.
  void expect_stored_key_opens(const velun_lib::crypto::CreatedKeys& created) const {
    const auto stored = manager->local(user);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    const auto recovery = RecoveryKey::parse(created.recovery_key.view()).value();
    const auto wrapped = WrappedKey::from_storage_string(created.wrapped_master_key).value();
    const auto opened = velun_crypto::wrapping::unwrap_master_key(wrapped, recovery);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(keychain_text(*opened), keychain_text(**stored));
  }

  MemoryStore* store;
  std::unique_ptr<KeyManager> manager;
};

TEST(KeyAccount, EveryUuidSpellingNamesTheCanonicalAccount) {
  const char* spellings[] = {
      "5f0c2a9e-3b1d-4c8e-9a7f-0123456789ab", "5F0C2A9E-3B1D-4C8E-9A7F-0123456789AB",
      "5f0c2a9e3b1d4c8e9a7f0123456789ab",     "{5f0c2a9e-3b1d-4c8e-9a7f-0123456789ab}",
      "urn:uuid:5F0C2A9E-3b1d-4c8e-9a7f-0123456789ab",
  };
  for (const char* spelling : spellings) {
    const auto name = velun_lib::crypto::account(spelling);
    ASSERT_TRUE(name.has_value()) << spelling;
    EXPECT_EQ(*name, account_name) << spelling;
    EXPECT_EQ(name->size(), 47u);
  }
}

TEST_F(KeyManagerTest, UserIdsThatAreNotUuidsFailEveryOperationBeforeTheStore) {
  const auto escrow = make_escrow();
  for (const char* bad : {"", "not-a-uuid", "5f0c2a9e-3b1d-4c8e-9a7f-0123456789a", "master-key:x"}) {
    EXPECT_EQ(manager->local(bad).error(), "key_access_failed") << bad;
    EXPECT_EQ(manager->create(bad).error(), "key_access_failed") << bad;
    EXPECT_EQ(manager->commit(bad).error(), "key_access_failed") << bad;
    EXPECT_EQ(manager->discard(bad).error(), "key_access_failed") << bad;
    EXPECT_EQ(manager->restore(bad, escrow.recovery_text, escrow.wrapped_text).error(), "key_access_failed");
    EXPECT_EQ(manager->share_file_key(bad, content_id, escrow.wrapped_text).error(), "key_access_failed");
  }
  EXPECT_EQ(store->reads(), 0);
  EXPECT_EQ(store->size(), 0u);
}

TEST_F(KeyManagerTest, CreatedKeyStaysInMemoryUntilCommitted) {
  const auto created = manager->create(user);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->recovery_key.size(), 69u);
  EXPECT_EQ(created->wrapped_master_key.substr(0, 3), "v1.");
  EXPECT_EQ(created->wrapped_master_key.size(), 99u);
  EXPECT_EQ(store->size(), 0u);
  EXPECT_FALSE(manager->local(user).value().has_value());

  ASSERT_TRUE(manager->commit(user).has_value());
  ASSERT_TRUE(stored_text().has_value());
  EXPECT_EQ(stored_text()->size(), 43u);
  expect_stored_key_opens(*created);

  // Stored: neither create nor commit may touch it again.
  EXPECT_EQ(manager->create(user).error(), "key_exists");
  EXPECT_EQ(manager->commit(user).error(), "key_exists");
}

TEST_F(KeyManagerTest, AnyUuidSpellingReachesTheSameKey) {
  ASSERT_TRUE(manager->create("{5F0C2A9E-3B1D-4C8E-9A7F-0123456789AB}").has_value());
  ASSERT_TRUE(manager->commit("5f0c2a9e3b1d4c8e9a7f0123456789ab").has_value());
  EXPECT_TRUE(manager->local("urn:uuid:5f0c2a9e-3b1d-4c8e-9a7f-0123456789ab").value().has_value());
  EXPECT_TRUE(stored_text().has_value());
}

TEST_F(KeyManagerTest, SecondCreateKeepsTheFirstPendingKey) {
  const auto first = manager->create(user);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(manager->create(user).error(), "key_setup_active");
  ASSERT_TRUE(manager->commit(user).has_value());
  expect_stored_key_opens(*first);
}

TEST_F(KeyManagerTest, DiscardForgetsThePendingKeyOnly) {
  const auto first = manager->create(user);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(manager->discard(user).has_value());
  EXPECT_EQ(manager->commit(user).error(), "key_pending_missing");

  const auto second = manager->create(user);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->recovery_key.view(), first->recovery_key.view());
  EXPECT_NE(second->wrapped_master_key, first->wrapped_master_key);

  // Nothing pending, or a key stored: discard succeeds and changes nothing.
  ASSERT_TRUE(manager->commit(user).has_value());
  const auto before = stored_text();
  EXPECT_TRUE(manager->discard(user).has_value());
  EXPECT_TRUE(manager->discard(user).has_value());
  EXPECT_EQ(stored_text(), before);
}

TEST_F(KeyManagerTest, CommitWithoutCreate) {
  EXPECT_EQ(manager->commit(user).error(), "key_pending_missing");
  store->put_text(account_name, "anything");
  EXPECT_EQ(manager->commit(user).error(), "key_exists");
}

TEST_F(KeyManagerTest, FailedCommitKeepsTheKeyPendingForARetry) {
  const auto created = manager->create(user);
  ASSERT_TRUE(created.has_value());
  store->fail_set(StoreError::platform(-25), 1);
  EXPECT_EQ(manager->commit(user).error(), "key_access_failed");
  store->fail_set(StoreError::unavailable(), 1);
  EXPECT_EQ(manager->commit(user).error(), "key_store_unavailable");
  EXPECT_FALSE(stored_text().has_value());

  ASSERT_TRUE(manager->commit(user).has_value());
  expect_stored_key_opens(*created);
}

TEST_F(KeyManagerTest, RestoreStoresTheEscrowedKey) {
  const auto escrow = make_escrow();
  ASSERT_TRUE(manager->restore(user, escrow.recovery_text, escrow.wrapped_text).has_value());
  EXPECT_EQ(stored_text(), keychain_text(escrow.master));
  EXPECT_EQ(manager->restore(user, escrow.recovery_text, escrow.wrapped_text).error(), "key_exists");
}

TEST_F(KeyManagerTest, RestoreAfterCreateDropsThePendingKey) {
  ASSERT_TRUE(manager->create(user).has_value());
  const auto escrow = make_escrow();
  ASSERT_TRUE(manager->restore(user, escrow.recovery_text, escrow.wrapped_text).has_value());
  EXPECT_EQ(stored_text(), keychain_text(escrow.master));
  EXPECT_EQ(manager->commit(user).error(), "key_exists");
  // The pending key is gone, not merely shadowed by the stored one.
  ASSERT_TRUE(store->delete_(account_name).has_value());
  EXPECT_EQ(manager->commit(user).error(), "key_pending_missing");
}

TEST_F(KeyManagerTest, RestoreRefusalsLeaveEverythingAsItWas) {
  const auto escrow = make_escrow();
  const auto other = make_escrow();
  std::string checksum_only = escrow.recovery_text;
  checksum_only.back() = checksum_only.back() == '0' ? '1' : '0';
  const std::string missing_group = escrow.recovery_text.substr(5);

  struct Case {
    std::string recovery;
    std::string wrapped;
    const char* code;
  };
  const Case cases[] = {
      {checksum_only, escrow.wrapped_text, "recovery_key_checksum"},
      {missing_group, escrow.wrapped_text, "recovery_key_malformed"},
      {"", escrow.wrapped_text, "recovery_key_malformed"},
      {other.recovery_text, escrow.wrapped_text, "recovery_key_wrong"},
      {escrow.recovery_text, "v1.short", "recovery_key_wrong"},
      {escrow.recovery_text, "v2." + escrow.wrapped_text.substr(3), "recovery_key_wrong"},
  };
  ASSERT_TRUE(manager->create(user).has_value());
  for (const auto& c : cases) {
    EXPECT_EQ(manager->restore(user, c.recovery, c.wrapped).error(), c.code) << c.recovery << " " << c.wrapped;
    EXPECT_FALSE(stored_text().has_value());
  }
  // The pending key survived every refusal.
  EXPECT_TRUE(manager->commit(user).has_value());
}

TEST_F(KeyManagerTest, UnusableStoredValueCountsAsNoKeyButIsNeverOverwrittenByCreate) {
  const auto escrow = make_escrow();
  const std::vector<std::vector<std::uint8_t>> unusable = {
      {0xFF},
      {},
      std::vector<std::uint8_t>(43, 'A' | 0x80),
      {'s', 'h', 'o', 'r', 't'},
  };
  for (const auto& value : unusable) {
    store->put(account_name, value);
    EXPECT_FALSE(manager->local(user).value().has_value());
    EXPECT_EQ(manager->share_file_key(user, content_id, escrow.wrapped_text).error(), "key_missing");
    EXPECT_EQ(manager->create(user).error(), "key_exists");
    EXPECT_EQ(manager->commit(user).error(), "key_exists");
    EXPECT_EQ(store->item(account_name), value);
  }
  // A restore with the right recovery key replaces it.
  ASSERT_TRUE(manager->restore(user, escrow.recovery_text, escrow.wrapped_text).has_value());
  EXPECT_EQ(stored_text(), keychain_text(escrow.master));
  EXPECT_TRUE(manager->local(user).value().has_value());
}

TEST_F(KeyManagerTest, StoreFailuresBecomeCodes) {
  const auto escrow = make_escrow();
  struct Case {
    StoreError error;
    const char* code;
  };
  for (const Case c : {Case{StoreError::unavailable(), "key_store_unavailable"},
                       Case{StoreError::platform(-25300), "key_access_failed"}}) {
    store->fail_get(c.error, 5);
    EXPECT_EQ(manager->local(user).error(), c.code);
    EXPECT_EQ(manager->create(user).error(), c.code);
    EXPECT_EQ(manager->commit(user).error(), c.code);
    EXPECT_EQ(manager->restore(user, escrow.recovery_text, escrow.wrapped_text).error(), c.code);
    EXPECT_EQ(manager->share_file_key(user, content_id, escrow.wrapped_text).error(), c.code);
    // Discard never asks the store.
    EXPECT_TRUE(manager->discard(user).has_value());
    store->fail_get(c.error, 0);
  }
  store->fail_set(StoreError::unavailable(), 1);
  EXPECT_EQ(manager->restore(user, escrow.recovery_text, escrow.wrapped_text).error(), "key_store_unavailable");
  EXPECT_FALSE(stored_text().has_value());
}

TEST_F(KeyManagerTest, ShareFileKeyOpensAFileKeyWrappedUnderTheStoredKey) {
  const auto escrow = make_escrow();
  ASSERT_TRUE(manager->restore(user, escrow.recovery_text, escrow.wrapped_text).has_value());
  const auto file_key = FileKey::try_generate().value();
  const auto wrapped = velun_crypto::wrapping::try_wrap_file_key(file_key, escrow.master, content_id).value();

  const auto shared = manager->share_file_key(user, content_id, wrapped.to_storage_string());
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->text.view(), file_key.to_share_string());

  std::string upper_content_id = content_id;
  std::ranges::transform(upper_content_id, upper_content_id.begin(), ::toupper);
  // The content id is bound byte for byte, so another spelling fails.
  EXPECT_EQ(manager->share_file_key(user, upper_content_id, wrapped.to_storage_string()).error(), "crypto_failed");
  EXPECT_EQ(manager->share_file_key(user, content_id, "v1.garbage").error(), "crypto_failed");
  EXPECT_EQ(manager->share_file_key(user, content_id, escrow.wrapped_text).error(), "crypto_failed");
}

TEST_F(KeyManagerTest, ShareFileKeyRefusesANonUuidContentIdBeforeReadingTheStore) {
  EXPECT_EQ(manager->share_file_key(user, "not-a-uuid", "v1.x").error(), "crypto_failed");
  EXPECT_EQ(manager->share_file_key("not-a-uuid-either", "", "v1.x").error(), "crypto_failed");
  EXPECT_EQ(store->reads(), 0);
  EXPECT_EQ(manager->share_file_key(user, content_id, "v1.x").error(), "key_missing");
}

TEST_F(KeyManagerTest, AFailureInsideTheLockBreaksItForGood) {
  const auto escrow = make_escrow();
  store->throw_on_read(true);
  EXPECT_THROW((void)manager->create(user), std::runtime_error);
  store->throw_on_read(false);

  EXPECT_EQ(manager->create(user).error(), "key_access_failed");
  EXPECT_EQ(manager->commit(user).error(), "key_access_failed");
  EXPECT_EQ(manager->discard(user).error(), "key_access_failed");
  EXPECT_EQ(manager->restore(user, escrow.recovery_text, escrow.wrapped_text).error(), "key_access_failed");
  EXPECT_FALSE(stored_text().has_value());

  // The operations without the lock keep working.
  store->put_text(account_name, keychain_text(escrow.master));
  EXPECT_TRUE(manager->local(user).value().has_value());
  EXPECT_EQ(manager->share_file_key(user, content_id, escrow.wrapped_text).error(), "crypto_failed");
}

TEST_F(KeyManagerTest, ConcurrentCreatesForOneUserMakeOnePendingKey) {
  std::atomic<int> created = 0, refused = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      const auto result = manager->create(user);
      if (result) ++created;
      else if (result.error() == "key_setup_active") ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 7);
}

}  // namespace
