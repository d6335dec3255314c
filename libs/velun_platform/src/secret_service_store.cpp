#include "velun_platform/secret_service_store.hpp"

// Interim: the Secret Service client comes with the key commands. Until then
// the store reports that no secret store is usable; it never falls back to a file.
namespace velun_platform {

std::expected<void, StoreError> SecretServiceStore::set(std::string_view, std::span<const std::uint8_t>) {
  return std::unexpected(StoreError::unavailable());
}

std::expected<std::optional<SecretBytes>, StoreError> SecretServiceStore::get(std::string_view) {
  return std::unexpected(StoreError::unavailable());
}

std::expected<void, StoreError> SecretServiceStore::delete_(std::string_view) {
  return std::unexpected(StoreError::unavailable());
}

}  // namespace velun_platform
