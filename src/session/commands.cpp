// The session-token commands' bodies and where they keep the token.
#include <memory>
#include <string>
#include <utility>

#include "json_record/json_record.hpp"
#include "session/session.hpp"

namespace velun_lib::session {

std::shared_ptr<TokenStores> TokenStores::system(std::string service) {
  auto stores = std::make_shared<TokenStores>();
  stores->service_ = std::move(service);
  return stores;
}

std::shared_ptr<TokenStores> TokenStores::replaced_by(std::shared_ptr<velun_platform::SecretStore> store) {
  auto stores = std::make_shared<TokenStores>();
  stores->replacement_ = std::move(store);
  return stores;
}

std::shared_ptr<velun_platform::SecretStore> TokenStores::open() const {
  if (replacement_) return replacement_;
  return system_token_store(service_);
}

namespace commands {

std::string Token::to_json() const {
  const std::string_view text = velun_platform::as_text(bytes);
  std::string out;
  out.reserve(json_record::json_text::string_size(text));
  json_record::json_text::append_string(out, text);
  return out;
}

std::expected<std::optional<Token>, std::string> session_load(const TokenStores& stores) {
  auto token = session::session_load(*stores.open());
  if (!token) return std::unexpected(std::move(token.error()));
  if (!*token) return std::optional<Token>{};
  return Token{std::move(**token)};
}

std::expected<void, std::string> session_save(const TokenStores& stores, velun_platform::SecretText token) {
  return session::session_save(*stores.open(), token);
}

std::expected<void, std::string> session_clear(const TokenStores& stores) {
  return session::session_clear(*stores.open());
}

}  // namespace commands
}  // namespace velun_lib::session
