// Key types and their text forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <type_traits>

#include "velun_crypto/keys.hpp"
#include "support/key_bytes.hpp"

using namespace std::literals;

namespace {

using velun_crypto::error::CryptoError;
using velun_crypto::keys::FileKey;
using velun_crypto::keys::MasterKey;
using velun_crypto::keys::RecoveryKey;
using Kind = CryptoError::Kind;
using Bytes = velun_test::KeyBytes;

constexpr std::string_view crockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

Bytes filled(std::uint8_t value) {
  Bytes b;
  b.fill(value);
  return b;
}

using velun_test::bytes_of;
using velun_test::counting;

static_assert(!std::is_copy_constructible_v<MasterKey> && std::is_nothrow_move_constructible_v<MasterKey>);
static_assert(!std::is_copy_constructible_v<FileKey> && !std::is_copy_constructible_v<RecoveryKey>);
static_assert(!std::is_convertible_v<MasterKey, FileKey> && !std::is_convertible_v<FileKey, MasterKey> &&
              !std::is_convertible_v<RecoveryKey, MasterKey> && !std::is_constructible_v<FileKey, MasterKey&&>);

TEST(CryptoKeys, MoveLeavesTheSourceWipedAndWipeZeroes) {
  MasterKey a(counting(1));
  MasterKey b(std::move(a));
  EXPECT_EQ(bytes_of(b), counting(1));
  EXPECT_EQ(bytes_of(a), filled(0));  // NOLINT(bugprone-use-after-move): the moved-from key must be zero
  b.wipe();
  EXPECT_EQ(bytes_of(b), filled(0));
}

TEST(CryptoKeys, GeneratedKeysAreRandomAndDistinct) {
  std::set<Bytes> seen;
  for (int i = 0; i < 16; ++i) {
    auto master = MasterKey::try_generate();
    auto file = FileKey::try_generate();
    auto recovery = RecoveryKey::try_generate();
    ASSERT_TRUE(master && file && recovery);
    seen.insert(bytes_of(*master));
    seen.insert(bytes_of(*file));
    seen.insert(bytes_of(*recovery));
  }
  EXPECT_EQ(seen.size(), 48u);
  EXPECT_FALSE(seen.contains(filled(0)));
}

TEST(CryptoKeys, KeychainTextRoundTripsAndEqualsShareText) {
  for (int i = 0; i < 64; ++i) {
    auto master = MasterKey::try_generate();
    ASSERT_TRUE(master);
    const auto text = master->to_keychain_string();
    ASSERT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    const auto back = MasterKey::from_keychain_string(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(bytes_of(*back), bytes_of(*master));
    EXPECT_EQ(FileKey(master->bytes()).to_share_string(), text);
  }
  // Known answers: URL-safe alphabet, no padding.
  EXPECT_EQ(MasterKey(filled(0)).to_keychain_string(), std::string(43, 'A'));
  EXPECT_EQ(FileKey(filled(0xFF)).to_share_string(), std::string(42, '_') + "8");
  EXPECT_EQ(MasterKey(filled(0xFB)).to_keychain_string(), "-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s");
}

TEST(CryptoKeys, KeychainTextIsStrict) {
  const std::string valid = MasterKey(counting(7)).to_keychain_string();
  ASSERT_TRUE(MasterKey::from_keychain_string(valid));
  std::string with_plus = valid, with_slash = valid, with_space = valid;
  with_plus[3] = '+';
  with_slash[3] = '/';
  with_space[3] = ' ';
  const std::string cases[] = {
      "",
      valid.substr(0, 42),
      valid + "A",
      valid.substr(0, 42) + "=",
      valid + "=",
      with_plus,
      with_slash,
      with_space,
      valid.substr(0, 42) + "B",  // low bits of the last character set
      valid.substr(0, 42) + "_",
      valid.substr(0, 42) + "9",
      valid.substr(0, 42) + "\n",
      std::string(43, '.'),
  };
  for (const auto& text : cases) {
    const auto key = MasterKey::from_keychain_string(text);
    ASSERT_FALSE(key) << '"' << text << '"';
    EXPECT_EQ(key.error().kind, Kind::InvalidKeyEncoding);
  }
  // Exactly the 16 characters that carry two zero bits can end a text.
  std::string accepted_last;
  for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")) {
    if (MasterKey::from_keychain_string(valid.substr(0, 42) + c)) accepted_last += c;
  }
  EXPECT_EQ(accepted_last, "AEIMQUYcgkosw048");
}

TEST(CryptoKeys, ChecksumIsTheFirst20BitsOfSha256) {
  // SHA-256 of 32 zero bytes starts 66 68 7a: 01100 11001 10100 00111.
  EXPECT_EQ(velun_crypto::keys::checksum(filled(0)), (std::array<std::uint8_t, 4>{12, 25, 20, 7}));
  // SHA-256 of 32 0xFF bytes starts af 96 13: 10101 11110 01011 00001.
  EXPECT_EQ(velun_crypto::keys::checksum(filled(0xFF)), (std::array<std::uint8_t, 4>{21, 30, 11, 1}));
}

TEST(CryptoKeys, DisplayTextKnownAnswers) {
  std::string zeros, ones;
  for (int g = 0; g < 13; ++g) {
    zeros += "0000-";
    ones += g < 12 ? "ZZZZ-" : "ZZZG-";
  }
  EXPECT_EQ(RecoveryKey(filled(0)).to_display_string(), zeros + "CSM7");
  EXPECT_EQ(RecoveryKey(filled(0xFF)).to_display_string(), ones + "NYB1");
}

TEST(CryptoKeys, DisplayTextShape) {
  for (int i = 0; i < 64; ++i) {
    auto key = RecoveryKey::try_generate();
    ASSERT_TRUE(key);
    const auto text = key->to_display_string();
    ASSERT_EQ(text.size(), 69u);
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      if (pos % 5 == 4) {
        EXPECT_EQ(text[pos], '-') << text;
      } else {
        EXPECT_NE(crockford.find(text[pos]), std::string_view::npos) << text;
      }
    }
    // Symbol 52 holds the key's last bit and four zero bits.
    EXPECT_TRUE(text[63] == '0' || text[63] == 'G') << text;
  }
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string without_dashes(std::string s) {
  std::erase(s, '-');
  return s;
}

std::string replace_all(std::string s, char from, std::string_view to) {
  std::string out;
  for (char c : s) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// A key whose display text holds many 0s and 1s, to exercise the look-alikes.
RecoveryKey key_with_zeros_and_ones() {
  Bytes b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = i % 3 == 0 ? 0x08 : 0x42;
  return RecoveryKey(b);
}

TEST(CryptoKeys, ParseIsLenientAboutHowTheTextIsTyped) {
  const auto key = key_with_zeros_and_ones();
  const std::string text = key.to_display_string();
  ASSERT_NE(text.find('0'), std::string::npos);
  ASSERT_NE(text.find('1'), std::string::npos);
  std::string o_for_zero = text, typed_ones[4] = {text, text, text, text};
  std::replace(o_for_zero.begin(), o_for_zero.end(), '0', 'O');
  const char one_alikes[] = {'I', 'i', 'L', 'l'};
  for (int i = 0; i < 4; ++i) std::replace(typed_ones[i].begin(), typed_ones[i].end(), '1', one_alikes[i]);
  const std::string variants[] = {
      text,
      lower(text),
      without_dashes(text),
      replace_all(text, '-', " "),
      replace_all(text, '-', "\t"),
      replace_all(text, '-', "\r\n"),
      "  " + replace_all(text, '-', " - ") + "\n",
      "--" + replace_all(text, '-', "---") + "-",
      text.substr(0, 2) + " " + text.substr(2, 30) + "\n" + text.substr(32),  // breaks inside groups
      replace_all(text, '-', "\u00a0"),                                      // no-break space
      replace_all(text, '-', "\u3000"),                                      // ideographic space
      replace_all(text, '-', "\u2009\u200a\u202f\u205f\u2028\u2029\u1680\u0085"),
      o_for_zero,
      lower(o_for_zero),
      typed_ones[0],
      typed_ones[1],
      typed_ones[2],
      typed_ones[3],
  };
  for (const auto& variant : variants) {
    const auto parsed = RecoveryKey::parse(variant);
    ASSERT_TRUE(parsed) << '"' << variant << '"';
    EXPECT_EQ(bytes_of(*parsed), bytes_of(key)) << variant;
  }
  for (int i = 0; i < 32; ++i) {
    auto random = RecoveryKey::try_generate();
    ASSERT_TRUE(random);
    const auto parsed = RecoveryKey::parse(random->to_display_string());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(bytes_of(*parsed), bytes_of(*random));
  }
}

TEST(CryptoKeys, ParseRejectsMalformedTexts) {
  const std::string text = RecoveryKey(counting(3)).to_display_string();
  const std::string compact = without_dashes(text);
  std::string with_u = text, with_lower_u = text, with_symbol52 = text;
  with_u[0] = 'U';
  with_lower_u[0] = 'u';
  const std::string cases[] = {
      "",
      "-",
      " - - \t\n -- ",
      compact.substr(0, 55),
      compact + "0",
      compact.substr(0, 54) + "-",
      with_u,
      with_lower_u,
      "\u00c4" + text.substr(1),             // non-ASCII letter
      "\u0417" + text.substr(1),             // Cyrillic look-alike of 3
      "\uff10" + text.substr(1),             // full-width digit
      text.substr(0, 4) + "_" + text.substr(5),
      text.substr(0, 4) + "." + text.substr(5),
      text.substr(0, 4) + "+" + text.substr(5),
      text.substr(0, 10) + "\u200b" + text.substr(10),  // zero-width space is not white space
      text.substr(0, 10) + "\xff" + text.substr(10),    // not UTF-8
      text.substr(0, 10) + "\xc3" ,                     // cut UTF-8 sequence
      text + "\0"s,
  };
  for (const auto& bad : cases) {
    const auto parsed = RecoveryKey::parse(bad);
    ASSERT_FALSE(parsed) << '"' << bad << '"';
    EXPECT_EQ(parsed.error().kind, Kind::RecoveryKeyMalformed) << '"' << bad << '"';
  }
}

TEST(CryptoKeys, ParseTellsChecksumFailuresFromMalformedTexts) {
  const std::string text = RecoveryKey(counting(3)).to_display_string();
  // Symbol n (from 1) sits at text position (n-1) + (n-1)/4.
  const auto at = [](std::size_t symbol) { return (symbol - 1) + (symbol - 1) / 4; };
  for (std::size_t symbol = 53; symbol <= 56; ++symbol) {
    for (char c : crockford) {
      std::string changed = text;
      if (changed[at(symbol)] == c) continue;
      changed[at(symbol)] = c;
      const auto parsed = RecoveryKey::parse(changed);
      ASSERT_FALSE(parsed) << changed;
      EXPECT_EQ(parsed.error().kind, Kind::RecoveryKeyChecksum) << changed;
    }
  }
  for (std::size_t symbol : {1u, 17u, 51u}) {
    std::string changed = text;
    changed[at(symbol)] = changed[at(symbol)] == 'A' ? 'B' : 'A';
    const auto parsed = RecoveryKey::parse(changed);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, Kind::RecoveryKeyChecksum) << changed;
  }
  // Symbol 52: flipping between 0 and G changes the key's last bit; any
  // other symbol sets fill bits.
  std::string flipped = text;
  flipped[at(52)] = flipped[at(52)] == '0' ? 'G' : '0';
  ASSERT_FALSE(RecoveryKey::parse(flipped));
  EXPECT_EQ(RecoveryKey::parse(flipped).error().kind, Kind::RecoveryKeyChecksum);
  for (char c : crockford) {
    if (c == '0' || c == 'G') continue;
    std::string changed = text;
    changed[at(52)] = c;
    ASSERT_FALSE(RecoveryKey::parse(changed));
    EXPECT_EQ(RecoveryKey::parse(changed).error().kind, Kind::RecoveryKeyMalformed) << changed;
  }
  // A foreign character wins over a wrong checksum.
  std::string both = text;
  both[at(53)] = both[at(53)] == 'A' ? 'B' : 'A';
  both[0] = 'U';
  EXPECT_EQ(RecoveryKey::parse(both).error().kind, Kind::RecoveryKeyMalformed);
}

}  // namespace
