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

// A new Secret Service store for the service (the application's identifier).
std::unique_ptr<velun_platform::SecretStore> system_token_store(std::string_view service);

// Where the session commands keep the token, registered as managed state.
// The application registers the system's store for its identifier: a new
// store on every call, sharing nothing with the key manager. Command tests
// register an in-memory store instead.
class TokenStores {
 public:
  static std::shared_ptr<TokenStores> system(std::string service);
  static std::shared_ptr<TokenStores> replaced_by(std::shared_ptr<velun_platform::SecretStore> store);

  std::shared_ptr<velun_platform::SecretStore> open() const;

 private:
  std::string service_;
  std::shared_ptr<velun_platform::SecretStore> replacement_;
};

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// Bytes that a plaintext of len bytes occupies in the encrypted stream
// format; "encryption_too_large" above 2^48 bytes.
std::expected<std::uint64_t, std::string> encrypted_size(std::uint64_t len);

// The session-token and encrypted-size commands' bodies, as the command
// table names them. The token commands run on the blocking pool.
namespace commands {

// The stored token as the page receives it: a JSON string, written in one
// allocation.
struct Token {
  velun_platform::SecretBytes bytes;
  std::string to_json() const;
};

std::expected<std::optional<Token>, std::string> session_load(const TokenStores& stores);
std::expected<void, std::string> session_save(const TokenStores& stores, velun_platform::SecretText token);
std::expected<void, std::string> session_clear(const TokenStores& stores);
using session::encrypted_size;

}  // namespace commands

}  // namespace velun_lib::session
