#pragma once
// The shared key manager: the one place that holds account master keys.
// A committed key lives in the system's secret store under the account
// "master-key:" + the user id in lower-case hyphenated UUID form; a created
// key that the user has not confirmed yet lives only here, in memory, until
// it is committed, discarded or replaced by a restore.
//
// Failures are snake_case error codes; no secret and no store status ever
// appears in one, and nothing is logged.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velun_crypto/keys.hpp"
#include "velun_platform/secret_bytes.hpp"
#include "velun_platform/secret_store.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::crypto {

template <class T>
using Result = std::expected<T, std::string>;

// What create hands to the page once: the recovery key to show and the
// master key wrapped under it, for the service.
struct CreatedKeys {
  velun_platform::SecretText recovery_key;  // 69-character display text
  std::string wrapped_master_key;           // "v1." + 96 characters; not secret
};

struct LocalStatus {
  bool has_local_key = false;
};

// A file key's share text (43 characters).
struct SharedFileKey {
  velun_platform::SecretText text;
};

// The store account of a user id given in any UUID spelling (hyphenated,
// bare, braced, URN; either case); "key_access_failed" for anything else.
Result<std::string> account(std::string_view user_id);

// "key_store_unavailable" when there is no usable secret store,
// "key_access_failed" for every other store failure.
std::string store_error(const velun_platform::StoreError& error);

class KeyManager {
 public:
  explicit KeyManager(std::unique_ptr<velun_platform::SecretStore> store) : store_(std::move(store)) {}

  // The user's committed master key; nullopt when none is stored or the
  // stored value is not a valid key text (left in place, not reported).
  Result<std::optional<velun_crypto::keys::MasterKey>> local(std::string_view user_id) const;

  // The four operations below hold the one lock of the pending keys for
  // their whole work, store calls included, so that checking for a stored
  // or pending key and the change that follows are one step. A failure that
  // escapes while the lock is held leaves it broken: from then on they all
  // answer "key_access_failed" (local and share_file_key keep working).

  // A new master key, pending until commit; refuses when a value is stored
  // ("key_exists") or a key is pending already ("key_setup_active").
  Result<CreatedKeys> create(std::string_view user_id);
  // Stores the pending key. A failed write keeps it pending for a retry.
  Result<void> commit(std::string_view user_id);
  // Forgets the pending key, if any. Never touches the store.
  Result<void> discard(std::string_view user_id);
  // Opens the service's wrapped master key with the recovery key and stores
  // the result, replacing an unusable stored value and dropping a pending key.
  Result<void> restore(std::string_view user_id, std::string_view recovery_key,
                       std::string_view wrapped_master_key);

  // The share text of a file key wrapped under the user's master key. The
  // content id must be a UUID and is used byte for byte as given.
  Result<SharedFileKey> share_file_key(std::string_view user_id, std::string_view content_id,
                                       std::string_view wrapped_key) const;

 private:
  using Pending = std::map<std::string, velun_crypto::keys::MasterKey>;
  // An account with the pending keys' lock held.
  struct Locked {
    std::string account;
    velun_shell::PoisonLock<Pending>::Guard pending;
  };

  Result<Locked> lock_account(std::string_view user_id);
  // As lock_account, refusing with "key_exists" when any value is stored.
  Result<Locked> lock_unstored(std::string_view user_id);

  Result<std::optional<velun_crypto::keys::MasterKey>> read_key(const std::string& account) const;
  Result<bool> has_stored_value(const std::string& account) const;
  Result<void> write_key(const std::string& account, const velun_crypto::keys::MasterKey& key);

  std::unique_ptr<velun_platform::SecretStore> store_;
  // Keys created but not committed, by account; at most one per account.
  // Every key wipes itself when removed or destroyed.
  velun_shell::PoisonLock<Pending> pending_;
};

// A new key manager over the system's secret store for the service (the
// application's identifier), with nothing pending. Touches no store; cannot
// fail.
std::shared_ptr<KeyManager> system_keys(std::string_view service);

// The replies as the page receives them. Secrets are written in one
// allocation, so that no unwiped copy of them is left behind.
std::string to_json(const LocalStatus& status);     // {"hasLocalKey"}
std::string to_json(const CreatedKeys& keys);       // {"recoveryKey", "wrappedMasterKey"}
std::string to_json(const SharedFileKey& shared);  // the share text as a JSON string

// The key commands' bodies, as the command table names them. Each runs on
// the blocking pool: it may wait on the secret store.
namespace commands {
Result<LocalStatus> keys_local_status(KeyManager& manager, std::string_view user_id);
Result<CreatedKeys> keys_create(KeyManager& manager, std::string_view user_id);
Result<void> keys_commit(KeyManager& manager, std::string_view user_id);
Result<void> keys_discard(KeyManager& manager, std::string_view user_id);
Result<void> keys_restore(KeyManager& manager, std::string_view user_id, velun_platform::SecretText recovery_key,
                          std::string_view wrapped_master_key);
Result<SharedFileKey> share_file_key(KeyManager& manager, std::string_view user_id, std::string_view content_id,
                                     std::string_view wrapped_key);
}  // namespace commands

}  // namespace velun_lib::crypto
