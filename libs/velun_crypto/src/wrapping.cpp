/*
 * Encrypts one key under another with XChaCha20-Poly1305 and converts the result to and from its
 * text form. The recovery key wraps the master key, and the master key wraps file keys. Both pairs
 * of functions go through the same wrap and unwrap and differ in the associated data, which ties a
 * wrap to its purpose and, for a file key, to its content id. The text form is checked for version
 * and shape only; whether the bytes are genuine shows when they are unwrapped.
 */
#include "velun_crypto/wrapping.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base64.hpp"
#include "secure.hpp"

namespace velun_crypto::wrapping {

namespace {

using error::CryptoError;
using Kind = CryptoError::Kind;

// These contexts are authenticated but not stored in the wrap. Changing either one makes existing
// wraps of that kind impossible to open.
constexpr std::string_view master_key_context = "velun/master-key/v1";
constexpr std::string_view file_key_context = "velun/file-key/v1/";
constexpr std::string_view storage_version = "v1";
// A wrap is laid out as nonce, encrypted key, tag. With a 24-byte nonce and a 32-byte key, the
// encrypted key starts at 24 and the tag at 56.
constexpr std::size_t sealed_offset = wrap_nonce_size;
constexpr std::size_t tag_offset = wrap_nonce_size + keys::key_size;

std::unexpected<CryptoError> fail(Kind kind) { return std::unexpected(CryptoError::of(kind)); }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// For the content id "a1" this gives "velun/file-key/v1/a1", so a wrap moved to another content id
// fails to open.
std::vector<std::uint8_t> file_key_associated_data(std::string_view content_id) {
  std::vector<std::uint8_t> ad(file_key_context.size() + content_id.size());
  std::copy(file_key_context.begin(), file_key_context.end(), ad.begin());
  std::copy(content_id.begin(), content_id.end(), ad.begin() + static_cast<std::ptrdiff_t>(file_key_context.size()));
  return ad;
}

// Opens a wrap into `out`; `out` stays untouched unless the tag verifies.
std::expected<void, CryptoError> unwrap(const WrappedKey& wrapped,
                                        std::span<const std::uint8_t, keys::key_size> wrapping_key,
                                        std::span<const std::uint8_t> associated_data,
                                        std::span<std::uint8_t, keys::key_size> out) {
  velun_crypto::detail::ensure_sodium();
  const std::uint8_t* base = wrapped.bytes.data();
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
      out.data(), nullptr, base + sealed_offset, keys::key_size, base + tag_offset, associated_data.data(),
      associated_data.size(), base, wrapping_key.data());
  // A wrong wrapping key, other associated data and altered bytes all end here with the same
  // error. The output is zeroed, so it holds neither a partial key nor its earlier bytes.
  if (rc != 0) {
    sodium_memzero(out.data(), out.size());
    return fail(Kind::DecryptionFailed);
  }
  return {};
}

}  // namespace

// Each call draws a new random nonce, so wrapping the same key twice gives different bytes. The
// nonce is stored at the front because unwrap needs it.
std::expected<WrappedKey, CryptoError> wrap(std::span<const std::uint8_t, keys::key_size> key,
                                            std::span<const std::uint8_t, keys::key_size> wrapping_key,
                                            std::span<const std::uint8_t> associated_data) {
  velun_crypto::detail::ensure_sodium();
  WrappedKey wrapped;
  std::uint8_t* base = wrapped.bytes.data();
  if (auto random = velun_crypto::detail::fill_random(std::span(base, wrap_nonce_size)); !random) {
    return std::unexpected(random.error());
  }
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      base + sealed_offset, base + tag_offset, nullptr, key.data(), key.size(), associated_data.data(),
      associated_data.size(), nullptr, base, wrapping_key.data());
  if (rc != 0) {
    sodium_memzero(base, wrapped.bytes.size());
    return fail(Kind::EncryptionFailed);
  }
  return wrapped;
}

std::expected<WrappedKey, CryptoError> try_wrap_master_key(const keys::MasterKey& master,
                                                           const keys::RecoveryKey& recovery) {
  return wrap(master.bytes(), recovery.bytes(), as_bytes(master_key_context));
}

std::expected<keys::MasterKey, CryptoError> unwrap_master_key(const WrappedKey& wrapped,
                                                              const keys::RecoveryKey& recovery) {
  // The key is decrypted straight into the object that is returned, which leaves no extra copy in
  // a local buffer. The caller receives it only if the tag verified.
  keys::MasterKey master;
  if (auto opened = unwrap(wrapped, recovery.bytes(), as_bytes(master_key_context), master.mutable_bytes());
      !opened) {
    return std::unexpected(opened.error());
  }
  return master;
}

std::expected<WrappedKey, CryptoError> try_wrap_file_key(const keys::FileKey& file, const keys::MasterKey& master,
                                                         std::string_view content_id) {
  // The temporary vector with the associated data lives until the call has returned, so wrap may
  // use it through a span.
  return wrap(file.bytes(), master.bytes(), file_key_associated_data(content_id));
}

std::expected<keys::FileKey, CryptoError> unwrap_file_key(const WrappedKey& wrapped, const keys::MasterKey& master,
                                                          std::string_view content_id) {
  keys::FileKey file;
  if (auto opened = unwrap(wrapped, master.bytes(), file_key_associated_data(content_id), file.mutable_bytes());
      !opened) {
    return std::unexpected(opened.error());
  }
  return file;
}

std::string WrappedKey::to_storage_string() const {
  std::string text(storage_version);
  text.push_back('.');
  text += velun_crypto::detail::encode_base64url(bytes);
  return text;
}

// "v2.abc" is UnsupportedWrappedKeyVersion although its body is too short as well, while text
// without a dot is WrappedKeyMalformed.
std::expected<WrappedKey, CryptoError> WrappedKey::from_storage_string(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return fail(Kind::WrappedKeyMalformed);
  // The version decides before anything else, so that a newer format is
  // never reported as damaged.
  if (text.substr(0, dot) != storage_version) return fail(Kind::UnsupportedWrappedKeyVersion);
  const auto body = text.substr(dot + 1);
  // What remains of the full text length after the version and the dot. The exact match is
  // required before decoding, so shortened or extended text is refused.
  constexpr std::size_t body_size = storage_text_size - storage_version.size() - 1;
  WrappedKey wrapped;
  if (body.size() != body_size || !velun_crypto::detail::decode_base64url(body, wrapped.bytes)) {
    return fail(Kind::WrappedKeyMalformed);
  }
  return wrapped;
}

}  // namespace velun_crypto::wrapping
