// Wrapping one key under another, and the wrapped key's storage text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "velun_crypto/wrapping.hpp"
#include "support/key_bytes.hpp"

namespace {

using velun_crypto::error::CryptoError;
using velun_crypto::keys::FileKey;
using velun_crypto::keys::MasterKey;
using velun_crypto::keys::RecoveryKey;
using velun_crypto::wrapping::WrappedKey;
using Kind = CryptoError::Kind;
using Bytes = velun_test::KeyBytes;
namespace wrapping = velun_crypto::wrapping;

constexpr std::string_view content_id = "6f1c2a4e-0b7d-4c1e-9a53-2d8f0e4b7c91";

using velun_test::bytes_of;
using velun_test::counting;

// Made with libsodium's XChaCha20-Poly1305 from fixed keys and nonces: they
// pin the associated data of both wraps and the storage text.
constexpr std::string_view known_master_wrap =
    "v1.wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbXebKgT5rizloSr6AfygQjhtpP4L9bFaqWMFglB9M4p-Qz1qb0p843muc3vJRin4qe";
constexpr std::string_view known_file_wrap =
    "v1.4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3EvoKV-6sGjz5PHyHy5DTLSCUNrWx-gdBI3WkCvLWg0klIh5AdN58sKJXzgGAf0LB";

TEST(CryptoWrapping, KnownAnswersUnwrap) {
  const MasterKey master(counting(0x10));
  const RecoveryKey recovery(counting(0x50));
  const auto wrapped_master = WrappedKey::from_storage_string(known_master_wrap);
  ASSERT_TRUE(wrapped_master);
  EXPECT_EQ(wrapped_master->to_storage_string(), known_master_wrap);
  const auto opened_master = wrapping::unwrap_master_key(*wrapped_master, recovery);
  ASSERT_TRUE(opened_master);
  EXPECT_EQ(bytes_of(*opened_master), counting(0x10));

  const auto wrapped_file = WrappedKey::from_storage_string(known_file_wrap);
  ASSERT_TRUE(wrapped_file);
  const auto opened_file = wrapping::unwrap_file_key(*wrapped_file, master, content_id);
  ASSERT_TRUE(opened_file);
  EXPECT_EQ(bytes_of(*opened_file), counting(0x90));
}

TEST(CryptoWrapping, RoundTripsWithFreshNonces) {
  const MasterKey master(counting(1));
  const RecoveryKey recovery(counting(2));
  const FileKey file(counting(3));
  const auto m1 = wrapping::try_wrap_master_key(master, recovery);
  const auto m2 = wrapping::try_wrap_master_key(master, recovery);
  const auto f1 = wrapping::try_wrap_file_key(file, master, content_id);
  const auto f2 = wrapping::try_wrap_file_key(file, master, content_id);
  ASSERT_TRUE(m1 && m2 && f1 && f2);
  EXPECT_NE(m1->to_storage_string(), m2->to_storage_string());
  EXPECT_NE(f1->to_storage_string(), f2->to_storage_string());
  for (const auto* wrapped : {&*m1, &*m2}) {
    const auto text = wrapped->to_storage_string();
    ASSERT_EQ(text.size(), 99u);
    EXPECT_EQ(text.substr(0, 3), "v1.");
    const auto parsed = WrappedKey::from_storage_string(text);
    ASSERT_TRUE(parsed);
    const auto opened = wrapping::unwrap_master_key(*parsed, recovery);
    ASSERT_TRUE(opened);
    EXPECT_EQ(bytes_of(*opened), counting(1));
  }
  for (const auto* wrapped : {&*f1, &*f2}) {
    const auto opened = wrapping::unwrap_file_key(*wrapped, master, content_id);
    ASSERT_TRUE(opened);
    EXPECT_EQ(bytes_of(*opened), counting(3));
  }
}

// A master key wrapped under a recovery key and a file key under the master.
class WrappedPair : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wrapped_master && wrapped_file); }

  const MasterKey master{counting(1)};
  const RecoveryKey recovery{counting(2)};
  const FileKey file{counting(3)};
  const std::expected<WrappedKey, CryptoError> wrapped_master = wrapping::try_wrap_master_key(master, recovery);
  const std::expected<WrappedKey, CryptoError> wrapped_file = wrapping::try_wrap_file_key(file, master, content_id);
};

TEST_F(WrappedPair, WrongKeysContentIdsAndKindsFail) {

  const auto expect_failed = [](const auto& result, const std::string& why) {
    ASSERT_FALSE(result) << why;
    EXPECT_EQ(result.error().kind, Kind::DecryptionFailed) << why;
  };
  std::string upper(content_id);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string no_hyphens(content_id);
  std::erase(no_hyphens, '-');
  for (const std::string& spelled : {upper, no_hyphens, " " + std::string(content_id), std::string(content_id) + " ",
                                     std::string(content_id.substr(1)), std::string()}) {
    expect_failed(wrapping::unwrap_file_key(*wrapped_file, master, spelled), "content id '" + spelled + "'");
  }
  expect_failed(wrapping::unwrap_file_key(*wrapped_file, MasterKey(counting(9)), content_id), "other master key");
  expect_failed(wrapping::unwrap_master_key(*wrapped_master, RecoveryKey(counting(9))), "other recovery key");
  // The same wrapping key bytes, the other kind of wrap.
  expect_failed(wrapping::unwrap_master_key(*wrapped_file, RecoveryKey(counting(1))), "file wrap as master wrap");
  expect_failed(wrapping::unwrap_file_key(*wrapped_master, MasterKey(counting(2)), content_id),
                "master wrap as file wrap");
  expect_failed(wrapping::unwrap_file_key(*wrapped_master, MasterKey(counting(2)), ""), "master wrap, no id");
}

TEST_F(WrappedPair, EveryBitFlipIsDetected) {
  for (std::size_t bit = 0; bit < wrapping::wrapped_key_size * 8; ++bit) {
    WrappedKey m = *wrapped_master, f = *wrapped_file;
    m.bytes[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
    f.bytes[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
    const auto om = wrapping::unwrap_master_key(m, recovery);
    const auto of = wrapping::unwrap_file_key(f, master, content_id);
    ASSERT_FALSE(om) << "bit " << bit;
    ASSERT_FALSE(of) << "bit " << bit;
    EXPECT_EQ(om.error().kind, Kind::DecryptionFailed);
    EXPECT_EQ(of.error().kind, Kind::DecryptionFailed);
  }
}

TEST(CryptoWrapping, StorageTextVersionComesBeforeShape) {
  const std::string body(known_master_wrap.substr(3));
  ASSERT_EQ(body.size(), 96u);
  struct Case {
    std::string text;
    Kind kind;
  };
  std::string with_plus = body, with_slash = body, with_equals = body, with_dot = body;
  with_plus[10] = '+';
  with_slash[10] = '/';
  with_equals[95] = '=';
  with_dot[40] = '.';
  const Case cases[] = {
      {"V1." + body, Kind::UnsupportedWrappedKeyVersion},
      {"v2." + body, Kind::UnsupportedWrappedKeyVersion},
      {"." + body, Kind::UnsupportedWrappedKeyVersion},
      {"v1 ." + body, Kind::UnsupportedWrappedKeyVersion},
      {"v10." + body, Kind::UnsupportedWrappedKeyVersion},
      {"v2.garbage", Kind::UnsupportedWrappedKeyVersion},
      {".", Kind::UnsupportedWrappedKeyVersion},
      {"", Kind::WrappedKeyMalformed},
      {"v1", Kind::WrappedKeyMalformed},
      {"v1" + body, Kind::WrappedKeyMalformed},
      {"v1.", Kind::WrappedKeyMalformed},
      {"v1." + body.substr(0, 95), Kind::WrappedKeyMalformed},
      {"v1." + body + "A", Kind::WrappedKeyMalformed},
      {"v1." + with_plus, Kind::WrappedKeyMalformed},
      {"v1." + with_slash, Kind::WrappedKeyMalformed},
      {"v1." + with_equals, Kind::WrappedKeyMalformed},
      {"v1." + with_dot, Kind::WrappedKeyMalformed},
      {"v1." + body.substr(0, 94) + "==", Kind::WrappedKeyMalformed},
      {"v1." + body.substr(0, 95) + " ", Kind::WrappedKeyMalformed},
  };
  for (const auto& c : cases) {
    const auto parsed = WrappedKey::from_storage_string(c.text);
    ASSERT_FALSE(parsed) << '"' << c.text << '"';
    EXPECT_EQ(parsed.error().kind, c.kind) << '"' << c.text << '"';
  }
}

}  // namespace
