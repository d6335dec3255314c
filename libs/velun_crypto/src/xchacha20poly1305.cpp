/*
 * Provides XChaCha20-Poly1305 for many messages under one key by combining libsodium's HChaCha20
 * with OpenSSL's ChaCha20-Poly1305. Creation turns the key and the first 16 nonce bytes into a
 * subkey and loads it into a context. Each seal or open then sets only the remaining 8 nonce
 * bytes, feeds the associated data and works on the data in place. The context carries state
 * between these steps, so one object handles one message at a time and only in the direction it
 * was created for.
 */
#include "velun_crypto/detail/xchacha20poly1305.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <climits>

#include "secure.hpp"

namespace velun_crypto::detail {

namespace {

using error::CryptoError;
using Kind = CryptoError::Kind;

constexpr std::size_t ietf_nonce_size = 12;

Kind failure_of(XChaCha20Poly1305::Direction direction) {
  return direction == XChaCha20Poly1305::Direction::seal ? Kind::EncryptionFailed : Kind::DecryptionFailed;
}

}  // namespace

void XChaCha20Poly1305::ContextFree::operator()(evp_cipher_ctx_st* context) const noexcept {
  EVP_CIPHER_CTX_free(context);
}

std::expected<XChaCha20Poly1305, CryptoError> XChaCha20Poly1305::create(
    std::span<const std::uint8_t, xchacha_key_size> key,
    std::span<const std::uint8_t, xchacha_nonce_head_size> nonce_head, Direction direction) {
  // One error kind per direction, so the caller learns that the operation failed but not at which
  // step.
  const auto fail = std::unexpected(CryptoError::of(failure_of(direction)));
  std::unique_ptr<evp_cipher_ctx_st, ContextFree> context(EVP_CIPHER_CTX_new());
  if (!context) return fail;
  // Needed only until the context has taken over the key; the array wipes itself on each return
  // path.
  WipedArray<xchacha_key_size> subkey;
  if (crypto_core_hchacha20(subkey.span().data(), nonce_head.data(), key.data(), nullptr) != 0) return fail;
  const int encrypt = direction == Direction::seal ? 1 : 0;
  // The key is set here without a nonce, which start supplies for each message.
  if (EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, subkey.span().data(), nullptr, encrypt) !=
      1) {
    return fail;
  }
  return XChaCha20Poly1305(std::move(context), direction);
}

// Sets the per-message nonce (keeping the key) and feeds the associated data.
bool XChaCha20Poly1305::start(std::span<const std::uint8_t, xchacha_nonce_tail_size> nonce_tail,
                              std::span<const std::uint8_t> associated_data) {
  std::array<std::uint8_t, ietf_nonce_size> nonce{};
  // The 12-byte nonce is four zero bytes followed by the tail, so tail byte 0 lands at index 12 -
  // 8 + 0 = 4.
  for (std::size_t i = 0; i < nonce_tail.size(); ++i) nonce[ietf_nonce_size - xchacha_nonce_tail_size + i] = nonce_tail[i];
  // Null cipher and key keep the ones already loaded, and -1 keeps the direction.
  if (EVP_CipherInit_ex(context_.get(), nullptr, nullptr, nullptr, nonce.data(), -1) != 1) return false;
  // OpenSSL takes lengths as int, so a larger size would not survive the cast below.
  if (associated_data.size() > INT_MAX) return false;
  int length = 0;
  // A null output pointer marks the input as associated data. It has to go in before any message
  // data.
  return associated_data.empty() ||
         EVP_CipherUpdate(context_.get(), nullptr, &length, associated_data.data(),
                          static_cast<int>(associated_data.size())) == 1;
}

// The caller must not repeat a nonce tail on the same object, since key and nonce head stay fixed.
std::expected<void, CryptoError> XChaCha20Poly1305::seal(std::span<const std::uint8_t, xchacha_nonce_tail_size> nonce_tail,
                                                         std::span<const std::uint8_t> associated_data,
                                                         std::span<std::uint8_t> data,
                                                         std::span<std::uint8_t, xchacha_tag_size> tag) {
  const auto fail = std::unexpected(CryptoError::of(Kind::EncryptionFailed));
  if (direction_ != Direction::seal || data.size() > INT_MAX || !start(nonce_tail, associated_data)) return fail;
  int length = 0;
  // Empty data skips the update but still gets a tag, which is how the last chunk of an empty
  // stream is sealed.
  if (!data.empty() &&
      EVP_CipherUpdate(context_.get(), data.data(), &length, data.data(), static_cast<int>(data.size())) != 1) {
    return fail;
  }
  int final_length = 0;
  if (EVP_CipherFinal_ex(context_.get(), data.data() + length, &final_length) != 1) return fail;
  // The tag exists only once the final step has run.
  if (EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return fail;
  }
  return {};
}

std::expected<void, CryptoError> XChaCha20Poly1305::open(std::span<const std::uint8_t, xchacha_nonce_tail_size> nonce_tail,
                                                         std::span<const std::uint8_t> associated_data,
                                                         std::span<std::uint8_t> data,
                                                         std::span<const std::uint8_t, xchacha_tag_size> tag) {
  // Decryption writes plaintext into data before the tag is checked, so each failure wipes the
  // whole span and unverified bytes never reach the caller.
  const auto fail = [&] {
    sodium_memzero(data.data(), data.size());
    return std::unexpected(CryptoError::of(Kind::DecryptionFailed));
  };
  if (direction_ != Direction::open || data.size() > INT_MAX || !start(nonce_tail, associated_data)) return fail();
  // The control call takes a non-const pointer, hence the copy of the read-only tag.
  std::array<std::uint8_t, xchacha_tag_size> expected_tag{};
  for (std::size_t i = 0; i < tag.size(); ++i) expected_tag[i] = tag[i];
  if (EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(expected_tag.size()),
                          expected_tag.data()) != 1) {
    return fail();
  }
  int length = 0;
  if (!data.empty() &&
      EVP_CipherUpdate(context_.get(), data.data(), &length, data.data(), static_cast<int>(data.size())) != 1) {
    return fail();
  }
  int final_length = 0;
  // The tag is compared in this step, so success may not be reported before it.
  if (EVP_CipherFinal_ex(context_.get(), data.data() + length, &final_length) != 1) return fail();
  return {};
}

}  // namespace velun_crypto::detail
