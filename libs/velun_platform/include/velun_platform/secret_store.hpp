#pragma once
// The system's secret store: byte-string secrets addressed by an account name
// under one service. Calls block until the store answers; call them off the
// main thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "velun_platform/secret_bytes.hpp"

namespace velun_platform {

struct StoreError {
  enum class Kind { Unavailable, Platform };
  Kind kind = Kind::Platform;
  std::int32_t status = 0;  // the platform's status code, for Platform

  static StoreError unavailable() { return {Kind::Unavailable, 0}; }
  static StoreError platform(std::int32_t status) { return {Kind::Platform, status}; }
  bool operator==(const StoreError&) const = default;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates the item or replaces the value of the existing one. Keeps nothing.
  virtual std::expected<void, StoreError> set(std::string_view account,
                                              std::span<const std::uint8_t> value) = 0;
  // The value, or nullopt when no such item exists.
  virtual std::expected<std::optional<SecretBytes>, StoreError> get(std::string_view account) = 0;
  // Succeeds also when no such item exists.
  virtual std::expected<void, StoreError> delete_(std::string_view account) = 0;
};

}  // namespace velun_platform
