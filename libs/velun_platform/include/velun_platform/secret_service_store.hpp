#pragma once
// The system's secret store on Linux: items of the Secret Service (GNOME
// Keyring, KWallet) in its default collection, addressed by the attributes
// "service" and "account", with values of any bytes.
//
// What callers may rely on:
// - set replaces the value of an existing item, so an account has at most one
//   item; get answers nullopt when there is none; delete_ succeeds when there
//   is none;
// - values come back byte for byte (not only text);
// - no bus or no Secret Service on it is StoreError::Unavailable; any other
//   failure is StoreError::Platform with the failure's code. Nothing is ever
//   kept in a file instead, and nothing is cached: every call asks the
//   service.
// - Calls block (they may wait for the service to unlock its collection);
//   make them off the main thread.
#include <string>

#include "velun_platform/secret_store.hpp"

namespace velun_platform {

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}
  const std::string& service() const { return service_; }

  std::expected<void, StoreError> set(std::string_view account, std::span<const std::uint8_t> value) override;
  std::expected<std::optional<SecretBytes>, StoreError> get(std::string_view account) override;
  std::expected<void, StoreError> delete_(std::string_view account) override;

 private:
  std::string service_;
};

}  // namespace velun_platform
