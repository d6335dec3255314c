#pragma once
// The shared key manager: where committed master keys live (the system's
// secret store) and the master keys created but not yet committed.
//
// Interim form: the record and its constructor; the key operations come
// with the keys work.
#include <map>
#include <memory>
#include <string>

#include "velun_crypto/keys.hpp"
#include "velun_platform/secret_store.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::crypto {

class KeyManager {
 public:
  explicit KeyManager(std::unique_ptr<velun_platform::SecretStore> store) : store_(std::move(store)) {}

  velun_platform::SecretStore& store() { return *store_; }
  // Keys created but not committed, by account name; at most one per
  // account. Every key wipes itself when removed, replaced or destroyed.
  velun_shell::PoisonLock<std::map<std::string, velun_crypto::keys::MasterKey>>& pending() { return pending_; }

 private:
  std::unique_ptr<velun_platform::SecretStore> store_;
  velun_shell::PoisonLock<std::map<std::string, velun_crypto::keys::MasterKey>> pending_;
};

// A new key manager over the system's secret store for the service
// "app.velun.desktop", with nothing pending. Touches no store; cannot fail.
std::shared_ptr<KeyManager> system_keys();

}  // namespace velun_lib::crypto
