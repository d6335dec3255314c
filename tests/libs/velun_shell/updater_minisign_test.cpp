// Update archive signatures: ours and those of Debian's minisign tool are
// accepted alike, and every change to the archive, the key, the signature
// or its trusted comment is refused.
#include "extensions/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>

#include "libs/velun_shell/update_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace velun_shell::detail::updater {
namespace {

using update_test::SigningKey;

constexpr char kComment[] = "velun 0.2.0 linux-x86_64";
const std::string kArchive = "archive bytes \x01\x02\x03 of release 0.2.0";

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<void, std::string> check(const std::string& pubkey, const std::string& signature,
                                       const std::string& message, const std::string& expected = kComment) {
  auto key = parse_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  auto parsed = parse_signature(signature);
  if (!parsed) return std::unexpected(parsed.error());
  return verify(*key, *parsed, bytes_of(message), expected);
}

TEST(UpdaterMinisign, AcceptsPrehashedAndLegacySignatures) {
  SigningKey key;
  EXPECT_TRUE(check(key.pubkey(), key.signature(kArchive, kComment, true), kArchive).has_value());
  EXPECT_TRUE(check(key.pubkey(), key.signature(kArchive, kComment, false), kArchive).has_value());
  EXPECT_TRUE(check(key.pubkey(), key.signature("", kComment), "").has_value());
  EXPECT_EQ(expected_comment("0.2.0", "x86_64"), kComment);
}

TEST(UpdaterMinisign, RefusesEveryChange) {
  SigningKey key;
  SigningKey other;
  std::string flipped = kArchive;
  flipped[3] ^= 0x01;
  // Same secret key, another key id: the ids must match before anything else.
  SigningKey renamed = key;
  renamed.key_id[0] ^= 0xff;
  // A comment changed after signing: the global signature no longer holds.
  std::string tampered = key.signature_text(kArchive, kComment);
  tampered.replace(tampered.find("0.2.0"), 5, "0.3.0");
  // The signer's own signature of the older release, offered as the newer one.
  const std::string older = key.signature(kArchive, "velun 0.1.9 linux-x86_64");
  const std::string other_platform = key.signature(kArchive, "velun 0.2.0 linux-aarch64");

  struct Case {
    const char* what;
    std::string pubkey;
    std::string signature;
    std::string message;
    const char* error;
  };
  const Case cases[] = {
      {"a flipped archive byte", key.pubkey(), key.signature(kArchive, kComment), flipped,
       "update_signature_mismatch"},
      {"a truncated archive", key.pubkey(), key.signature(kArchive, kComment), kArchive.substr(1),
       "update_signature_mismatch"},
      {"another key", other.pubkey(), key.signature(kArchive, kComment), kArchive, "update_signature_key_mismatch"},
      {"another key id", key.pubkey(), renamed.signature(kArchive, kComment), kArchive,
       "update_signature_key_mismatch"},
      {"another key under the same id", key.pubkey(),
       [&] {
         SigningKey forged = other;
         forged.key_id = key.key_id;
         return forged.signature(kArchive, kComment);
       }(),
       kArchive, "update_signature_mismatch"},
      {"a tampered trusted comment", key.pubkey(), update_test::base64(tampered), kArchive,
       "update_signature_mismatch"},
      {"an older version's comment", key.pubkey(), older, kArchive, "update_signature_comment_mismatch"},
      {"another platform's comment", key.pubkey(), other_platform, kArchive, "update_signature_comment_mismatch"},
      {"a signature that is not Base64", key.pubkey(), "not base64!", kArchive, "update_signature_invalid"},
      {"a signature without its comment lines", key.pubkey(),
       update_test::base64("untrusted comment: x\n" +
                           update_test::base64("ED" + update_test::raw(key.key_id) + std::string(64, 'x')) + "\n"),
       kArchive, "update_signature_invalid"},
      {"an unknown algorithm", key.pubkey(),
       [&] {
         std::string text = key.signature_text(kArchive, kComment);
         const auto line = text.find('\n') + 1;
         const auto end = text.find('\n', line);
         text.replace(line, end - line,
                      update_test::base64("EX" + update_test::raw(key.key_id) + std::string(64, 'x')));
         return update_test::base64(text);
       }(),
       kArchive, "update_signature_invalid"},
      {"a public key that is not one", update_test::base64("untrusted comment: x\nAAAA\n"),
       key.signature(kArchive, kComment), kArchive, "update_pubkey_invalid"},
  };
  for (const auto& c : cases) {
    auto result = check(c.pubkey, c.signature, c.message);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The signing tool itself signs, and checks what our test signer makes, so
// the format both sides use is the tool's and not only our reading of it.
TEST(UpdaterMinisign, AgreesWithTheMinisignTool) {
  if (run("command -v minisign") != 0) GTEST_SKIP() << "minisign is not installed (scripts/install-deps)";
  velun_test::TempFolder folder;
  const auto pub = folder.path() / "key.pub";
  const auto sec = folder.path() / "key.sec";
  const auto archive = folder.path() / "velun.tar.gz";
  update_test::write_file(archive, kArchive);
  ASSERT_EQ(run("minisign -G -W -p " + pub.string() + " -s " + sec.string()), 0);
  ASSERT_EQ(run("minisign -S -s " + sec.string() + " -m " + archive.string() + " -t '" + kComment + "'"), 0);
  const std::string pubkey = update_test::base64(update_test::read_file(pub));
  const std::string signature = update_test::base64(update_test::read_file(archive.string() + ".minisig"));
  EXPECT_TRUE(check(pubkey, signature, kArchive).has_value());
  std::string flipped = kArchive;
  flipped.back() ^= 0x01;
  EXPECT_EQ(check(pubkey, signature, flipped).error(), "update_signature_mismatch");
  EXPECT_EQ(check(pubkey, signature, kArchive, "velun 0.1.9 linux-x86_64").error(),
            "update_signature_comment_mismatch");

  SigningKey ours;
  for (bool prehashed : {true, false}) {
    update_test::write_file(folder.path() / "ours.pub", ours.public_text());
    update_test::write_file(folder.path() / "ours.minisig", ours.signature_text(kArchive, kComment, prehashed));
    EXPECT_EQ(run("minisign -V -p " + (folder.path() / "ours.pub").string() + " -m " + archive.string() + " -x " +
                  (folder.path() / "ours.minisig").string()),
              0)
        << (prehashed ? "ED" : "Ed");
  }
}

}  // namespace
}  // namespace velun_shell::detail::updater
