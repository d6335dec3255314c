#pragma once
// XChaCha20-Poly1305 for bulk data: HChaCha20 (libsodium) turns the key and
// the first 16 nonce bytes into a subkey, then OpenSSL's vectorised IETF
// ChaCha20-Poly1305 runs under that subkey with the 12-byte nonce of four
// zero bytes and the last 8 nonce bytes. The output is byte-identical to
// libsodium's crypto_aead_xchacha20poly1305_ietf_*, at OpenSSL's speed.
//
// One object serves many messages whose nonces share their first 16 bytes
// (all chunks of one stream), so the subkey is derived and the cipher
// context set up once. Internal to the package; exposed for its tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "velun_crypto/error.hpp"

struct evp_cipher_ctx_st;

namespace velun_crypto::detail {

inline constexpr std::size_t xchacha_key_size = 32;
inline constexpr std::size_t xchacha_nonce_head_size = 16;
inline constexpr std::size_t xchacha_nonce_tail_size = 8;
inline constexpr std::size_t xchacha_tag_size = 16;

class XChaCha20Poly1305 {
 public:
  enum class Direction { seal, open };

  // EncryptionFailed (seal) or DecryptionFailed (open) when the cipher
  // cannot be set up.
  static std::expected<XChaCha20Poly1305, error::CryptoError> create(
      std::span<const std::uint8_t, xchacha_key_size> key,
      std::span<const std::uint8_t, xchacha_nonce_head_size> nonce_head, Direction direction);

  // Encrypts `data` in place and writes the tag; EncryptionFailed if the
  // cipher refuses.
  std::expected<void, error::CryptoError> seal(std::span<const std::uint8_t, xchacha_nonce_tail_size> nonce_tail,
                                               std::span<const std::uint8_t> associated_data,
                                               std::span<std::uint8_t> data,
                                               std::span<std::uint8_t, xchacha_tag_size> tag);

  // Decrypts `data` in place; if the tag does not verify, `data` is wiped
  // and DecryptionFailed returned.
  std::expected<void, error::CryptoError> open(std::span<const std::uint8_t, xchacha_nonce_tail_size> nonce_tail,
                                               std::span<const std::uint8_t> associated_data,
                                               std::span<std::uint8_t> data,
                                               std::span<const std::uint8_t, xchacha_tag_size> tag);

 private:
  struct ContextFree {
    void operator()(evp_cipher_ctx_st* context) const noexcept;
  };
  XChaCha20Poly1305(std::unique_ptr<evp_cipher_ctx_st, ContextFree> context, Direction direction) noexcept
      : context_(std::move(context)), direction_(direction) {}

  bool start(std::span<const std::uint8_t, xchacha_nonce_tail_size> nonce_tail,
             std::span<const std::uint8_t> associated_data);

  // The context holds the subkey; OpenSSL clears it when the context is freed.
  std::unique_ptr<evp_cipher_ctx_st, ContextFree> context_;
  Direction direction_;
};

}  // namespace velun_crypto::detail
