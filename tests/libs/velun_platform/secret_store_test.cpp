// The Secret Service store against a real Secret Service: the test script
// runs these inside a private session bus with a throw-away gnome-keyring and
// sets VELUN_TEST_SECRET_SERVICE=1; without it the service cases are skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "velun_platform/secret_service_store.hpp"

namespace {

using velun_platform::SecretBytes;
using velun_platform::SecretServiceStore;
using velun_platform::StoreError;

constexpr const char* test_service = "app.velun.desktop.test";

bool secret_service_expected() {
  const char* flag = std::getenv("VELUN_TEST_SECRET_SERVICE");
  return flag && std::string(flag) == "1";
}

// Every test works on accounts of its own (128 random bits), so parallel
// runs never meet.
std::string fresh_account(const std::string& prefix) {
  std::random_device random;
  std::string account = prefix + ":";
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
    account += word;
  }
  return account;
}

std::vector<std::uint8_t> bytes_of(const SecretBytes& bytes) { return {bytes.begin(), bytes.end()}; }

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!secret_service_expected()) GTEST_SKIP() << "VELUN_TEST_SECRET_SERVICE is not 1: no Secret Service";
  }
  void TearDown() override {
    for (const auto& account : accounts_) (void)store.delete_(account);
  }
  std::string account(const std::string& prefix = "test") {
    accounts_.push_back(fresh_account(prefix));
    return accounts_.back();
  }

  SecretServiceStore store{test_service};

 private:
  std::vector<std::string> accounts_;
};

TEST_F(SecretServiceStoreTest, ValuesOfAnyBytesComeBackUnchanged) {
  const std::vector<std::vector<std::uint8_t>> values = {
      {},
      {0x00},
      {0xFF},
      {0x00, 0xFF, 0x00, 0x80, 0xC3, 0x28},
      std::vector<std::uint8_t>(4096, 0x00),
      {'a', 'b', 'c'},
  };
  for (const auto& value : values) {
    const auto name = account();
    ASSERT_TRUE(store.set(name, value).has_value()) << value.size();
    const auto read = store.get(name);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->has_value()) << "stored value of " << value.size() << " bytes reads as missing";
    EXPECT_EQ(bytes_of(**read), value);
  }
}

TEST_F(SecretServiceStoreTest, SetReplacesTheValueOfTheOneItem) {
  const auto name = account();
  ASSERT_TRUE(store.set(name, std::vector<std::uint8_t>{1, 2, 3}).has_value());
  ASSERT_TRUE(store.set(name, std::vector<std::uint8_t>{0xFF}).has_value());
  const auto read = store.get(name);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(bytes_of(**read), (std::vector<std::uint8_t>{0xFF}));
  // One delete removes it: there was never a second item.
  ASSERT_TRUE(store.delete_(name).has_value());
  const auto gone = store.get(name);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
}

TEST_F(SecretServiceStoreTest, MissingItemsReadAsNoneAndDeleteSucceedsTwice) {
  const auto name = account();
  const auto missing = store.get(name);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store.set(name, std::vector<std::uint8_t>{7}).has_value());
  EXPECT_TRUE(store.delete_(name).has_value());
  EXPECT_TRUE(store.delete_(name).has_value());
  const auto after = store.get(name);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

TEST_F(SecretServiceStoreTest, ItemsAreSeparatedByAccountAndService) {
  const auto token = account("session-token");
  const auto key = account("master-key");
  ASSERT_TRUE(store.set(token, std::vector<std::uint8_t>{1}).has_value());
  ASSERT_TRUE(store.set(key, std::vector<std::uint8_t>{2}).has_value());

  // The same account under another service is another item.
  SecretServiceStore other(std::string(test_service) + ".other");
  const auto foreign = other.get(key);
  ASSERT_TRUE(foreign.has_value());
  EXPECT_FALSE(foreign->has_value());

  ASSERT_TRUE(store.delete_(token).has_value());
  const auto kept = store.get(key);
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  EXPECT_EQ(bytes_of(**kept), (std::vector<std::uint8_t>{2}));
}

// The blocking pool calls the store from several threads at once.
TEST_F(SecretServiceStoreTest, CallsFromSeveralThreadsAtOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) names.push_back(account());
  std::vector<int> failures(names.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < names.size(); ++i) {
    threads.emplace_back([&, i] {
      SecretServiceStore own(test_service);
      for (std::uint8_t round = 0; round < 5; ++round) {
        const std::vector<std::uint8_t> value = {static_cast<std::uint8_t>(i), round, 0x00, 0xFF};
        if (!own.set(names[i], value)) {
          ++failures[i];
          continue;
        }
        const auto read = own.get(names[i]);
        if (!read || !read->has_value() || bytes_of(**read) != value) ++failures[i];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(names.size(), 0));
}

// libsecret keeps its bus connection for the whole process, so the
// unreachable bus is tried in a fresh child process. The store writes
// nothing to standard error, libsecret's own warnings included.
TEST(SecretServiceStoreWithoutBus, EveryCallIsUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velun-test-bus", 1);
        SecretServiceStore store(test_service);
        const auto account = fresh_account("test");
        const auto read = store.get(account);
        const auto written = store.set(account, std::vector<std::uint8_t>{1});
        const auto deleted = store.delete_(account);
        const bool unavailable = !read && read.error() == StoreError::unavailable() && !written &&
                                 written.error() == StoreError::unavailable() && !deleted &&
                                 deleted.error() == StoreError::unavailable();
        std::_Exit(unavailable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
