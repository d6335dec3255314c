#include "secure.hpp"

#include <unistd.h>

#include <algorithm>

namespace velun_crypto::detail {

// getentropy rather than libsodium's randombytes_buf: the latter ends the
// process when the source fails, and a failure has to reach the caller.
std::expected<void, error::CryptoError> fill_random(std::span<std::uint8_t> out) {
  constexpr std::size_t max_per_call = 256;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min(max_per_call, out.size() - done);
    if (getentropy(out.data() + done, n) != 0) {
      sodium_memzero(out.data(), out.size());
      return std::unexpected(error::CryptoError::of(error::CryptoError::Kind::RandomUnavailable));
    }
    done += n;
  }
  return {};
}

void ensure_sodium() {
  // The functions used here work without initialisation (sodium_init only
  // selects faster code paths), so its result changes nothing for us.
  static const int initialised = sodium_init();
  (void)initialised;
}

}  // namespace velun_crypto::detail
