#pragma once
// Key material: three distinct 32-byte key types that wipe themselves on
// destruction and on wipe(). None converts into another.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace velun_crypto::keys {

inline constexpr std::size_t key_size = 32;

template <class Tag>
class SecretKey {
 public:
  SecretKey() noexcept { bytes_.fill(0); }
  explicit SecretKey(std::span<const std::uint8_t, key_size> bytes) noexcept {
    for (std::size_t i = 0; i < key_size; ++i) bytes_[i] = bytes[i];
  }
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretKey& operator=(SecretKey&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~SecretKey() { wipe(); }

  void wipe() noexcept { sodium_memzero(bytes_.data(), bytes_.size()); }
  std::span<const std::uint8_t, key_size> bytes() const noexcept { return bytes_; }
  std::span<std::uint8_t, key_size> mutable_bytes() noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, key_size> bytes_;
};

struct MasterKeyTag {};
struct FileKeyTag {};
struct RecoveryKeyTag {};

using MasterKey = SecretKey<MasterKeyTag>;
using FileKey = SecretKey<FileKeyTag>;
using RecoveryKey = SecretKey<RecoveryKeyTag>;

}  // namespace velun_crypto::keys
