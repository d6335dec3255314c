#include "session/session.hpp"

#include "velun_crypto/stream.hpp"
#include "velun_platform/secret_service_store.hpp"

namespace velun_lib::session {
namespace {

// Which store failure it was is not reported.
std::unexpected<std::string> keychain_failed() { return std::unexpected(std::string("keychain_failed")); }

// Length of the UTF-8 sequence that starts with lead, 0 for a byte that
// cannot start one.
int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The allowed range of the second byte after lead (tighter than 80..BF for
// the leads where overlong forms, surrogates or code points above U+10FFFF
// would otherwise pass).
bool second_byte_fits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return second >= 0x80 && second <= 0xBF;
  }
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const int length = sequence_length(lead);
    if (length == 0 || i + length > bytes.size()) return false;
    if (length > 1 && !second_byte_fits(lead, static_cast<unsigned char>(bytes[i + 1]))) return false;
    for (int k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::expected<std::optional<velun_platform::SecretBytes>, std::string> session_load(
    velun_platform::SecretStore& store) {
  auto stored = store.get(token_account);
  if (!stored) return keychain_failed();
  if (!*stored) return std::optional<velun_platform::SecretBytes>();
  // The buffer wipes itself on this path as on the other.
  if (!is_utf8(velun_platform::as_text(**stored))) return std::unexpected(std::string("session_invalid"));
  return std::move(*stored);
}

std::expected<void, std::string> session_save(velun_platform::SecretStore& store,
                                              velun_platform::SecretText& token) {
  const auto written = store.set(token_account, velun_platform::as_bytes(token.view()));
  token.wipe();
  if (!written) return keychain_failed();
  return {};
}

std::expected<void, std::string> session_clear(velun_platform::SecretStore& store) {
  if (!store.delete_(token_account)) return keychain_failed();
  return {};
}

std::unique_ptr<velun_platform::SecretStore> system_token_store(std::string_view service) {
  return std::make_unique<velun_platform::SecretServiceStore>(std::string(service));
}

std::expected<std::uint64_t, std::string> encrypted_size(std::uint64_t len) {
  // Checked here as well as in the size function so that the page always
  // gets this code, whatever the stream's own limit reports.
  if (len > velun_crypto::stream::max_sized_plaintext) return std::unexpected("encryption_too_large");
  const auto size = velun_crypto::stream::encrypted_size(len);
  if (!size) return std::unexpected("encryption_too_large");
  return *size;
}

}  // namespace velun_lib::session
