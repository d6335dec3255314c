#pragma once
// Raw 32-byte key material for the encryption package's tests.
#include <algorithm>
#include <array>
#include <cstdint>

namespace velun_test {

using KeyBytes = std::array<std::uint8_t, 32>;

// start, start + 1, ... (wrapping at 256): a key whose bytes are all known.
inline KeyBytes counting(std::uint8_t start) {
  KeyBytes b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}

template <class Key>
KeyBytes bytes_of(const Key& key) {
  KeyBytes b;
  std::copy(key.bytes().begin(), key.bytes().end(), b.begin());
  return b;
}

}  // namespace velun_test
