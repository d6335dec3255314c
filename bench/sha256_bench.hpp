#pragma once
// What the fingerprint benchmarks share: the bytes they hash and the raw
// OpenSSL SHA-256 figure they are compared with.
#include <openssl/evp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sha256_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// size bytes of a fixed pseudo-random pattern (xorshift), so that no file
// system or page cache can shortcut them.
inline std::vector<unsigned char> pattern_bytes(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = static_cast<unsigned char>(state >> (8 * j));
  }
  return bytes;
}

// Seconds raw OpenSSL SHA-256 takes over bytes in memory.
inline double raw_sha256(const std::vector<unsigned char>& bytes) {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const auto start = Clock::now();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  EVP_DigestUpdate(digest, bytes.data(), bytes.size());
  EVP_DigestFinal_ex(digest, sum, &length);
  const double elapsed = seconds_since(start);
  EVP_MD_CTX_free(digest);
  return elapsed;
}

}  // namespace sha256_bench
