#pragma once
// The chunked authenticated encryption format of file contents.
#include <cstdint>
#include <expected>

#include "velun_crypto/error.hpp"

namespace velun_crypto::stream {

inline constexpr std::uint64_t chunk_size = 65536;
inline constexpr std::uint64_t tag_size = 16;
inline constexpr std::uint64_t header_size = 28;
// Largest plaintext whose encrypted size is computed; larger sizes are refused.
inline constexpr std::uint64_t max_sized_plaintext = std::uint64_t{1} << 48;

// n + 16 * max(1, ceil(n / 65536)) + 28; StreamTooLong above 2^48 bytes.
std::expected<std::uint64_t, error::CryptoError> encrypted_size(std::uint64_t plaintext_size);

}  // namespace velun_crypto::stream
