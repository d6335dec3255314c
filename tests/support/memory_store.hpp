#pragma once
// An in-memory secret store for tests of the key manager and the key and
// session commands: items by account, a count of store calls, and scripted
// failures (a store error on the next calls, or an exception thrown from
// inside the store).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velun_platform/secret_store.hpp"

namespace velun_test {

class MemoryStore final : public velun_platform::SecretStore {
 public:
  using Bytes = std::vector<std::uint8_t>;

  std::expected<void, velun_platform::StoreError> set(std::string_view account,
                                                      std::span<const std::uint8_t> value) override {
    std::lock_guard lock(mutex_);
    if (auto failure = next_failure(set_failures_)) return std::unexpected(*failure);
    items_[std::string(account)] = Bytes(value.begin(), value.end());
    return {};
  }

  std::expected<std::optional<velun_platform::SecretBytes>, velun_platform::StoreError> get(
      std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (throw_on_read_) throw std::runtime_error("store broke down");
    if (auto failure = next_failure(get_failures_)) return std::unexpected(*failure);
    const auto item = items_.find(std::string(account));
    if (item == items_.end()) return std::optional<velun_platform::SecretBytes>();
    return std::optional<velun_platform::SecretBytes>(
        velun_platform::SecretBytes(item->second.begin(), item->second.end()));
  }

  std::expected<void, velun_platform::StoreError> delete_(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (auto failure = next_failure(delete_failures_)) return std::unexpected(*failure);
    items_.erase(std::string(account));
    return {};
  }

  // Direct access for arranging and checking.
  void put(const std::string& account, Bytes value) {
    std::lock_guard lock(mutex_);
    items_[account] = std::move(value);
  }
  void put_text(const std::string& account, const std::string& text) { put(account, Bytes(text.begin(), text.end())); }
  std::optional<Bytes> item(const std::string& account) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(account);
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  // The next `times` calls of the operation fail with error.
  void fail_set(velun_platform::StoreError error, int times = 1) { script(set_failures_, error, times); }
  void fail_get(velun_platform::StoreError error, int times = 1) { script(get_failures_, error, times); }
  void fail_delete(velun_platform::StoreError error, int times = 1) { script(delete_failures_, error, times); }
  // Reads throw, as a store would on an allocation failure or a bug.
  void throw_on_read(bool enabled) {
    std::lock_guard lock(mutex_);
    throw_on_read_ = enabled;
  }

 private:
  struct Failures {
    velun_platform::StoreError error;
    int remaining = 0;
  };
  static std::optional<velun_platform::StoreError> next_failure(Failures& failures) {
    if (failures.remaining == 0) return std::nullopt;
    --failures.remaining;
    return failures.error;
  }
  void script(Failures& failures, velun_platform::StoreError error, int times) {
    std::lock_guard lock(mutex_);
    failures = {error, times};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Bytes> items_;
  Failures set_failures_, get_failures_, delete_failures_;
  int reads_ = 0;
  bool throw_on_read_ = false;
};

}  // namespace velun_test
