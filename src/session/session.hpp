#pragma once
// The session-token commands' bodies and the encrypted-size query.
//
// The session token is the page's bearer credential. Between runs it lives
// in the system's secret store as one item, account "session-token", holding
// the token's UTF-8 bytes exactly as the page gave them. Nothing here looks
// at the token beyond checking that what is stored is text.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velun_platform/secret_bytes.hpp"
#include "velun_platform/secret_store.hpp"

namespace velun_lib::session {

inline constexpr std::string_view token_account = "session-token";

// The stored token (valid UTF-8, possibly empty), or nullopt when there is no
// item. "keychain_failed" when the store fails; "session_invalid" when the
// stored bytes are not UTF-8 (the item is left as it is).
std::expected<std::optional<velun_platform::SecretBytes>, std::string> session_load(
    velun_platform::SecretStore& store);

// Stores the token, replacing an earlier one; the token is wiped after the
// write, whether it succeeded or not. "keychain_failed" when the store fails.
std::expected<void, std::string> session_save(velun_platform::SecretStore& store,
                                              velun_platform::SecretText& token);

// Removes the token; succeeds also when there is none. "keychain_failed"
// when the store fails.
std::expected<void, std::string> session_clear(velun_platform::SecretStore& store);

// The store the session commands use: a new Secret Service store for the
// service (the application's identifier) on every call, sharing nothing
// with the key manager.
std::unique_ptr<velun_platform::SecretStore> system_token_store(std::string_view service);

// A store to use instead of the system's, when registered as managed state.
// The application registers none; command tests register an in-memory store.
struct TokenStoreOverride {
  std::shared_ptr<velun_platform::SecretStore> store;
};

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// Bytes that a plaintext of len bytes occupies in the encrypted stream
// format; "encryption_too_large" above 2^48 bytes.
std::expected<std::uint64_t, std::string> encrypted_size(std::uint64_t len);

}  // namespace velun_lib::session
