#pragma once
// Key material: three distinct 32-byte key types that wipe themselves on
// destruction and on wipe(). None converts into another. Their text forms:
// - master key (Keychain) and file key (share link): the 32 bytes in
//   URL-safe Base64 without padding, 43 characters;
// - recovery key (shown to the user): 56 symbols of Crockford's Base32 in 14
//   groups of 4 joined by "-", the last four symbols a 20-bit checksum.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "velun_crypto/error.hpp"

namespace velun_crypto::keys {

inline constexpr std::size_t key_size = 32;
// Length of the Keychain and share texts.
inline constexpr std::size_t key_text_size = 43;
// Length of the recovery key's display text.
inline constexpr std::size_t display_text_size = 69;

namespace detail {

// Fills `out` with random bytes; wipes it and reports RandomUnavailable when
// the system's random source fails.
std::expected<void, error::CryptoError> generate_key_bytes(std::span<std::uint8_t, key_size> out);

// The storage shared by the three key types. Key is the concrete type, so
// that try_generate returns it and the types stay distinct.
template <class Key>
class KeyMaterial {
 public:
  KeyMaterial() noexcept { bytes_.fill(0); }
  explicit KeyMaterial(std::span<const std::uint8_t, key_size> bytes) noexcept {
    for (std::size_t i = 0; i < key_size; ++i) bytes_[i] = bytes[i];
  }
  KeyMaterial(const KeyMaterial&) = delete;
  KeyMaterial& operator=(const KeyMaterial&) = delete;
  KeyMaterial(KeyMaterial&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  KeyMaterial& operator=(KeyMaterial&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~KeyMaterial() { wipe(); }

  void wipe() noexcept { sodium_memzero(bytes_.data(), bytes_.size()); }
  std::span<const std::uint8_t, key_size> bytes() const noexcept { return bytes_; }
  std::span<std::uint8_t, key_size> mutable_bytes() noexcept { return bytes_; }

  // A new key of 32 random bytes, or RandomUnavailable.
  static std::expected<Key, error::CryptoError> try_generate() {
    Key key;
    if (auto filled = generate_key_bytes(key.mutable_bytes()); !filled) {
      return std::unexpected(filled.error());
    }
    return key;
  }

 private:
  std::array<std::uint8_t, key_size> bytes_;
};

}  // namespace detail

class MasterKey : public detail::KeyMaterial<MasterKey> {
 public:
  using KeyMaterial::KeyMaterial;

  // The 43-character text kept in the Keychain.
  std::string to_keychain_string() const;
  // Accepts only a text that to_keychain_string could have produced;
  // anything else is InvalidKeyEncoding.
  static std::expected<MasterKey, error::CryptoError> from_keychain_string(std::string_view text);
};

class FileKey : public detail::KeyMaterial<FileKey> {
 public:
  using KeyMaterial::KeyMaterial;

  // The 43-character text carried by a share link (same encoding as the
  // master key's Keychain text). Never parsed by this program.
  std::string to_share_string() const;
};

class RecoveryKey : public detail::KeyMaterial<RecoveryKey> {
 public:
  using KeyMaterial::KeyMaterial;

  // The 69-character display text.
  std::string to_display_string() const;
  // Reads what the user typed, leniently: case, "-", white space and the
  // look-alikes I/L (for 1) and O (for 0) are forgiven. A foreign character,
  // a wrong symbol count or non-zero fill bits is RecoveryKeyMalformed; a
  // well-formed text whose checksum does not match is RecoveryKeyChecksum.
  static std::expected<RecoveryKey, error::CryptoError> parse(std::string_view text);
};

// The 20-bit checksum of 32 key bytes: the first 20 bits of their SHA-256, as
// four 5-bit values (first value in the first byte).
std::array<std::uint8_t, 4> checksum(std::span<const std::uint8_t, key_size> key);

}  // namespace velun_crypto::keys
