// The key commands' bodies and the JSON of their replies.
#include <string>
#include <string_view>

#include "crypto/crypto.hpp"
#include "json_record/json_record.hpp"

namespace velun_lib::crypto {

namespace json_text = json_record::json_text;

std::string to_json(const LocalStatus& status) {
  return status.has_local_key ? "{\"hasLocalKey\":true}" : "{\"hasLocalKey\":false}";
}

std::string to_json(const CreatedKeys& keys) {
  static constexpr std::string_view open = "{\"recoveryKey\":";
  static constexpr std::string_view middle = ",\"wrappedMasterKey\":";
  std::string out;
  out.reserve(open.size() + json_text::string_size(keys.recovery_key.view()) + middle.size() +
              json_text::string_size(keys.wrapped_master_key) + 1);
  out += open;
  json_text::append_string(out, keys.recovery_key.view());
  out += middle;
  json_text::append_string(out, keys.wrapped_master_key);
  out += '}';
  return out;
}

std::string to_json(const SharedFileKey& shared) {
  std::string out;
  out.reserve(json_text::string_size(shared.text.view()));
  json_text::append_string(out, shared.text.view());
  return out;
}

namespace commands {

Result<LocalStatus> keys_local_status(KeyManager& manager, std::string_view user_id) {
  const auto key = manager.local(user_id);  // wiped on return
  if (!key) return std::unexpected(key.error());
  return LocalStatus{key->has_value()};
}

Result<CreatedKeys> keys_create(KeyManager& manager, std::string_view user_id) { return manager.create(user_id); }

Result<void> keys_commit(KeyManager& manager, std::string_view user_id) { return manager.commit(user_id); }

Result<void> keys_discard(KeyManager& manager, std::string_view user_id) { return manager.discard(user_id); }

Result<void> keys_restore(KeyManager& manager, std::string_view user_id, velun_platform::SecretText recovery_key,
                          std::string_view wrapped_master_key) {
  return manager.restore(user_id, recovery_key.view(), wrapped_master_key);
}

Result<SharedFileKey> share_file_key(KeyManager& manager, std::string_view user_id, std::string_view content_id,
                                     std::string_view wrapped_key) {
  return manager.share_file_key(user_id, content_id, wrapped_key);
}

}  // namespace commands
}  // namespace velun_lib::crypto
