#pragma once
// Working buffers for key material and plaintext, and the random source.
// Internal to the package.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "velun_crypto/error.hpp"

namespace velun_crypto::detail {

// A fixed-size buffer that is zeroed when it goes out of scope, whichever
// way the scope is left.
template <std::size_t N>
class WipedArray {
 public:
  WipedArray() noexcept { bytes_.fill(0); }
  WipedArray(const WipedArray&) = delete;
  WipedArray& operator=(const WipedArray&) = delete;
  ~WipedArray() { sodium_memzero(bytes_.data(), bytes_.size()); }

  std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// A heap buffer of fixed size, zeroed on allocation and on release.
class WipedBuffer {
 public:
  explicit WipedBuffer(std::size_t size) : data_(new std::uint8_t[size]()), size_(size) {}
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() { sodium_memzero(data_.get(), size_); }

  std::span<std::uint8_t> span() noexcept { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

// Fills `out` from the operating system's random source. On failure the
// buffer is wiped and RandomUnavailable returned.
std::expected<void, error::CryptoError> fill_random(std::span<std::uint8_t> out);

// libsodium picks its fastest implementations once per process.
void ensure_sodium();

}  // namespace velun_crypto::detail
