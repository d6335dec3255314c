#pragma once
// Signatures of update archives in the minisign format, checked against the
// one public key the program was built with.
//
// - The public key and the signature are each the standard Base64 of their
//   whole text file ("untrusted comment: ..." then the Base64 key or
//   signature line; the signature adds "trusted comment: ..." and the
//   global signature line).
// - The signature's key id must equal the key's.
// - "ED" signs the BLAKE2b-512 hash of the archive, "Ed" the archive itself;
//   both are Ed25519.
// - The global signature covers the signature and the trusted comment, so
//   the comment cannot be changed; the comment must equal the expected text
//   exactly (it names the version and platform the archive was signed for).
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velun_shell::detail::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// "update_pubkey_invalid" when the text is not a minisign public key.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_text);
// "update_signature_invalid" when the text is not a minisign signature.
std::expected<Signature, std::string> parse_signature(std::string_view base64_text);

// "update_signature_key_mismatch", "update_signature_mismatch" (the archive
// or the comment was changed) or "update_signature_comment_mismatch".
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> message, std::string_view expected_comment);

// The trusted comment an archive of that version for this platform carries.
std::string expected_comment(std::string_view version, std::string_view arch);

}  // namespace velun_shell::detail::updater
