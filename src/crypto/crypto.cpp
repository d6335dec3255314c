#include "crypto/crypto.hpp"

#include "uuid/uuid.hpp"
#include "velun_crypto/wrapping.hpp"
#include "velun_platform/secret_service_store.hpp"

namespace velun_lib::crypto {
namespace {

using velun_crypto::error::CryptoError;
using velun_crypto::keys::MasterKey;
using velun_crypto::keys::RecoveryKey;
using velun_crypto::wrapping::WrappedKey;
using velun_platform::SecretText;

constexpr std::string_view account_prefix = "master-key:";

std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

// A fresh master key with its recovery key's display text and its wrap under
// the recovery key; the recovery key itself is wiped on return.
struct NewKey {
  MasterKey master;
  CreatedKeys created;
};

Result<NewKey> generate_key() {
  auto master = MasterKey::try_generate();
  if (!master) return fail("crypto_failed");
  auto recovery = RecoveryKey::try_generate();
  if (!recovery) return fail("crypto_failed");
  auto wrapped = velun_crypto::wrapping::try_wrap_master_key(*master, *recovery);
  if (!wrapped) return fail("crypto_failed");
  return NewKey{std::move(*master),
                CreatedKeys{SecretText(recovery->to_display_string()), wrapped->to_storage_string()}};
}

std::string recovery_key_error(const CryptoError& error) {
  return error == CryptoError::Kind::RecoveryKeyChecksum ? "recovery_key_checksum" : "recovery_key_malformed";
}

}  // namespace

Result<std::string> account(std::string_view user_id) {
  const auto id = uuid::parse(user_id);
  if (!id) return fail("key_access_failed");
  return std::string(account_prefix) + uuid::to_string(*id);
}

std::string store_error(const velun_platform::StoreError& error) {
  return error.kind == velun_platform::StoreError::Kind::Unavailable ? "key_store_unavailable"
                                                                      : "key_access_failed";
}

Result<std::optional<MasterKey>> KeyManager::read_key(const std::string& name) const {
  const auto stored = store_->get(name);  // the bytes read wipe themselves
  if (!stored) return std::unexpected(store_error(stored.error()));
  if (!*stored) return std::optional<MasterKey>();
  // Only a text that a master key could have produced is a key (which also
  // rules out bytes that are not UTF-8); anything else counts as no key.
  auto key = MasterKey::from_keychain_string(velun_platform::as_text(**stored));
  if (!key) return std::optional<MasterKey>();
  return std::optional<MasterKey>(std::move(*key));
}

Result<bool> KeyManager::has_stored_value(const std::string& name) const {
  const auto stored = store_->get(name);
  if (!stored) return std::unexpected(store_error(stored.error()));
  return stored->has_value();
}

Result<void> KeyManager::write_key(const std::string& name, const MasterKey& key) {
  SecretText text(key.to_keychain_string());
  const auto written = store_->set(name, velun_platform::as_bytes(text.view()));
  text.wipe();
  if (!written) return std::unexpected(store_error(written.error()));
  return {};
}

Result<std::optional<MasterKey>> KeyManager::local(std::string_view user_id) const {
  const auto name = account(user_id);
  if (!name) return std::unexpected(name.error());
  return read_key(*name);
}

Result<KeyManager::Locked> KeyManager::lock_account(std::string_view user_id) {
  auto name = account(user_id);
  if (!name) return std::unexpected(name.error());
  auto pending = pending_.lock();
  if (!pending) return fail("key_access_failed");
  return Locked{std::move(*name), std::move(*pending)};
}

Result<KeyManager::Locked> KeyManager::lock_unstored(std::string_view user_id) {
  auto locked = lock_account(user_id);
  if (!locked) return locked;
  // Any stored value counts, even one that is not a usable key.
  const auto stored = has_stored_value(locked->account);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return fail("key_exists");
  return locked;
}

Result<CreatedKeys> KeyManager::create(std::string_view user_id) {
  auto locked = lock_unstored(user_id);
  if (!locked) return std::unexpected(locked.error());
  if (locked->pending->contains(locked->account)) return fail("key_setup_active");

  auto key = generate_key();
  if (!key) return std::unexpected(key.error());
  locked->pending->emplace(locked->account, std::move(key->master));
  return std::move(key->created);
}

Result<void> KeyManager::commit(std::string_view user_id) {
  auto locked = lock_unstored(user_id);
  if (!locked) return std::unexpected(locked.error());
  const auto entry = locked->pending->find(locked->account);
  if (entry == locked->pending->end()) return fail("key_pending_missing");

  // A failed write leaves the key pending, so a later commit can try again.
  if (auto written = write_key(locked->account, entry->second); !written) return written;
  locked->pending->erase(entry);
  return {};
}

Result<void> KeyManager::discard(std::string_view user_id) {
  auto locked = lock_account(user_id);
  if (!locked) return std::unexpected(locked.error());
  locked->pending->erase(locked->account);
  return {};
}

Result<void> KeyManager::restore(std::string_view user_id, std::string_view recovery_key,
                                 std::string_view wrapped_master_key) {
  auto locked = lock_account(user_id);
  if (!locked) return std::unexpected(locked.error());

  // A usable stored key is never replaced; an unusable value is.
  const auto stored = read_key(locked->account);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return fail("key_exists");

  const auto recovery = RecoveryKey::parse(recovery_key);
  if (!recovery) return std::unexpected(recovery_key_error(recovery.error()));
  const auto wrapped = WrappedKey::from_storage_string(wrapped_master_key);
  if (!wrapped) return fail("recovery_key_wrong");
  const auto master = velun_crypto::wrapping::unwrap_master_key(*wrapped, *recovery);
  if (!master) return fail("recovery_key_wrong");

  if (auto written = write_key(locked->account, *master); !written) return written;
  locked->pending->erase(locked->account);
  return {};
}

Result<SharedFileKey> KeyManager::share_file_key(std::string_view user_id, std::string_view content_id,
                                                 std::string_view wrapped_key) const {
  // Checked before anything else, so a bad content id never reaches the store.
  if (!uuid::parse(content_id)) return fail("crypto_failed");
  const auto master = local(user_id);
  if (!master) return std::unexpected(master.error());
  if (!*master) return fail("key_missing");

  const auto wrapped = WrappedKey::from_storage_string(wrapped_key);
  if (!wrapped) return fail("crypto_failed");
  // The content id goes into the associated data exactly as the caller holds it.
  const auto file_key = velun_crypto::wrapping::unwrap_file_key(*wrapped, **master, content_id);
  if (!file_key) return fail("crypto_failed");
  return SharedFileKey{SecretText(file_key->to_share_string())};
}

std::shared_ptr<KeyManager> system_keys(std::string_view service) {
  return std::make_shared<KeyManager>(std::make_unique<velun_platform::SecretServiceStore>(std::string(service)));
}

}  // namespace velun_lib::crypto
