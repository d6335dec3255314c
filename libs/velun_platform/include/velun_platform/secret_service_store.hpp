#pragma once
// The system's secret store on Linux: generic items of the Secret Service
// (GNOME Keyring, KWallet) with the attributes "service" and "account".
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
