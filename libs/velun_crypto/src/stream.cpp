#include "velun_crypto/stream.hpp"

namespace velun_crypto::stream {

std::expected<std::uint64_t, error::CryptoError> encrypted_size(std::uint64_t n) {
  if (n > max_sized_plaintext) return std::unexpected(error::CryptoError::of(error::CryptoError::Kind::StreamTooLong));
  const std::uint64_t chunks = n == 0 ? 1 : (n + chunk_size - 1) / chunk_size;
  return n + tag_size * chunks + header_size;
}

}  // namespace velun_crypto::stream
