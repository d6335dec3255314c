// The three text parsers on arbitrary text: each ends in a value, and any
// text it accepts reads back to the same key (the Keychain and storage texts
// are canonical, so they must also be rewritten identically).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velun_crypto/keys.hpp"
#include "velun_crypto/wrapping.hpp"

namespace {

using velun_crypto::keys::MasterKey;
using velun_crypto::keys::RecoveryKey;
using velun_crypto::wrapping::WrappedKey;

void check(bool condition) {
  if (!condition) std::abort();
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto master = MasterKey::from_keychain_string(text)) {
    check(master->to_keychain_string() == text);
  }
  if (const auto recovery = RecoveryKey::parse(text)) {
    const auto again = RecoveryKey::parse(recovery->to_display_string());
    check(again && same_bytes(again->bytes(), recovery->bytes()));
  }
  if (const auto wrapped = WrappedKey::from_storage_string(text)) {
    check(wrapped->to_storage_string() == text);
  }
  return 0;
}
