#pragma once
// One 32-byte key sealed under another with XChaCha20-Poly1305, for storage
// on the service. The associated data binds each wrap to its purpose:
// - master key under the recovery key: "velun/master-key/v1";
// - file key under the master key: "velun/file-key/v1/" followed directly by
//   the content id text, byte for byte as the caller holds it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "velun_crypto/error.hpp"
#include "velun_crypto/keys.hpp"

namespace velun_crypto::wrapping {

inline constexpr std::size_t wrap_nonce_size = 24;
inline constexpr std::size_t wrap_tag_size = 16;
inline constexpr std::size_t wrapped_key_size = wrap_nonce_size + keys::key_size + wrap_tag_size;  // 72
// "v1." and 96 Base64 characters.
inline constexpr std::size_t storage_text_size = 99;

// Nonce (24 bytes), the encrypted key (32), the tag (16).
struct WrappedKey {
  std::array<std::uint8_t, wrapped_key_size> bytes{};

  // "v1." followed by the 72 bytes in URL-safe Base64 without padding.
  std::string to_storage_string() const;
  // A version other than "v1" before the first "." is
  // UnsupportedWrappedKeyVersion, whatever follows; every other defect is
  // WrappedKeyMalformed.
  static std::expected<WrappedKey, error::CryptoError> from_storage_string(std::string_view text);

  friend bool operator==(const WrappedKey&, const WrappedKey&) = default;
};

// The common core: seals `key` under `wrapping_key` with a fresh random nonce.
// RandomUnavailable or EncryptionFailed.
std::expected<WrappedKey, error::CryptoError> wrap(std::span<const std::uint8_t, keys::key_size> key,
                                                   std::span<const std::uint8_t, keys::key_size> wrapping_key,
                                                   std::span<const std::uint8_t> associated_data);

std::expected<WrappedKey, error::CryptoError> try_wrap_master_key(const keys::MasterKey& master,
                                                                  const keys::RecoveryKey& recovery);
// Any defect (wrong key, other kind of wrap, altered byte) is DecryptionFailed.
std::expected<keys::MasterKey, error::CryptoError> unwrap_master_key(const WrappedKey& wrapped,
                                                                     const keys::RecoveryKey& recovery);

std::expected<WrappedKey, error::CryptoError> try_wrap_file_key(const keys::FileKey& file,
                                                                const keys::MasterKey& master,
                                                                std::string_view content_id);
// Needs the same content id text as the wrap; any defect is DecryptionFailed.
std::expected<keys::FileKey, error::CryptoError> unwrap_file_key(const WrappedKey& wrapped,
                                                                 const keys::MasterKey& master,
                                                                 std::string_view content_id);

}  // namespace velun_crypto::wrapping
