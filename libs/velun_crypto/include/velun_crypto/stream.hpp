#pragma once
// The chunked authenticated encryption format of file contents. Others
// (share-link recipients) read it, so every byte is fixed:
//
//   header, 28 bytes: "VLUN", version 1, 19-byte random nonce prefix,
//                     chunk size 65,536 as 32-bit big-endian (00 01 00 00)
//   chunks: XChaCha20-Poly1305 of 65,536 plaintext bytes each (the last one
//           1 to 65,536, or 0 for an empty content), each followed by its
//           16-byte tag, nothing between or after them
//   nonce of chunk i: prefix, i as 32-bit big-endian, 01 for the last chunk
//                     and 00 otherwise
//   associated data: the 28 header bytes followed by the content id text
//
// Which chunk is last is decided by reading one byte ahead, so the writer
// never needs the length in advance and never writes an empty final chunk;
// truncation, reordering and appended bytes all fail authentication.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "velun_crypto/error.hpp"
#include "velun_crypto/keys.hpp"
#include "velun_crypto/stream_io.hpp"

namespace velun_crypto::stream {

inline constexpr std::uint64_t chunk_size = 65536;
inline constexpr std::uint64_t tag_size = 16;
inline constexpr std::uint64_t header_size = 28;
inline constexpr std::uint64_t nonce_prefix_size = 19;
inline constexpr std::uint8_t format_version = 1;
// 2^32 chunks of 65,536 bytes: the longest content the 32-bit counter allows.
inline constexpr std::uint64_t max_sized_plaintext = std::uint64_t{1} << 48;

// n + 16 * max(1, ceil(n / 65536)) + 28. Above 2^48 bytes, StreamTooLong
// (the content could not be encrypted at all).
std::expected<std::uint64_t, error::CryptoError> encrypted_size(std::uint64_t plaintext_size);

// Encrypts everything `source` holds into `sink` and returns the number of
// bytes written (header and chunks), which equals encrypted_size of the
// bytes read. RandomUnavailable (nothing written), EncryptionFailed,
// StreamTooLong or Io. After an error the sink holds the header and the
// chunks sealed so far and must be discarded. The caller owns source and
// sink and releases them when the call returns.
std::expected<std::uint64_t, error::CryptoError> encrypt_stream(const keys::FileKey& key, std::string_view content_id,
                                                                Source& source, Sink& sink);

// Decrypts a stream from `source` into `sink` and returns the number of
// plaintext bytes written. A chunk reaches the sink only after its tag has
// verified. InvalidStreamHeader, UnsupportedStreamVersion, StreamTruncated,
// DecryptionFailed, StreamTooLong or Io; after an error the sink holds the
// plaintext of the chunks that verified and must be discarded.
std::expected<std::uint64_t, error::CryptoError> decrypt_stream(const keys::FileKey& key, std::string_view content_id,
                                                                Source& source, Sink& sink);

// The header bytes followed by the content id bytes.
std::vector<std::uint8_t> associated_data(std::span<const std::uint8_t> header, std::string_view content_id);

// Reads until `buffer` is full or the data ends, repeating interrupted reads;
// returns the number of bytes placed (less than the size only at the end).
std::expected<std::size_t, error::IoError> fill(Source& source, std::span<std::uint8_t> buffer);

}  // namespace velun_crypto::stream
