// Adapters of the key manager, session-token and encrypted-size commands.
// Every key and session command is one job on the blocking pool, because
// each may wait on the secret store; a job that ends without a result gives
// the family's code ("key_access_failed", "keychain_task_failed").
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/crypto.hpp"
#include "lib/commands/adapters.hpp"
#include "lib/context.hpp"
#include "session/session.hpp"
#include "velun_platform/secret_bytes.hpp"

namespace velun_lib::commands::adapters {
namespace {

using velun_platform::SecretText;

// text written as a JSON string, quotes included. Secrets go into replies
// through these two so that the reply is written in one allocation and no
// intermediate copy is left behind unwiped.
std::size_t quoted_length(std::string_view text) {
  std::size_t length = 2;
  for (const unsigned char c : text) length += (c == '"' || c == '\\') ? 2 : (c < 0x20 ? 6 : 1);
  return length;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(quoted_length(text));
  append_quoted(out, text);
  return out;
}

std::string created_reply(const crypto::CreatedKeys& keys) {
  static constexpr std::string_view open = "{\"recoveryKey\":";
  static constexpr std::string_view middle = ",\"wrappedMasterKey\":";
  std::string out;
  out.reserve(open.size() + quoted_length(keys.recovery_key.view()) + middle.size() +
              quoted_length(keys.wrapped_master_key) + 1);
  out += open;
  append_quoted(out, keys.recovery_key.view());
  out += middle;
  append_quoted(out, keys.wrapped_master_key);
  out += '}';
  return out;
}

// Settles a call with the job's result: its code, or null.
template <class Result>
void settle_null(const Call& call, const Result& result) {
  if (!result) {
    call.reject(result.error());
    return;
  }
  call.resolve_null();
}

// The session commands' store: a new one on every call, unless a
// replacement is registered.
std::shared_ptr<velun_platform::SecretStore> token_store(const Call& call) {
  if (const auto replacement = call.state<session::TokenStoreOverride>()) return replacement->store;
  return session::system_token_store(context::identifier);
}

}  // namespace

void keys_local_status(Call call) {
  call.blocking(
      [manager = call.state<crypto::KeyManager>(), user_id = call.text("userId")]() -> crypto::Result<bool> {
        const auto key = manager->local(user_id);  // wiped on return
        if (!key) return std::unexpected(key.error());
        return key->has_value();
      },
      [call](crypto::Result<bool> has_key) {
        if (!has_key) {
          call.reject(has_key.error());
          return;
        }
        call.resolve_json(*has_key ? "{\"hasLocalKey\":true}" : "{\"hasLocalKey\":false}");
      });
}

void keys_create(Call call) {
  call.blocking([manager = call.state<crypto::KeyManager>(),
                 user_id = call.text("userId")] { return manager->create(user_id); },
                [call](crypto::Result<crypto::CreatedKeys> created) {
                  if (!created) {
                    call.reject(created.error());
                    return;
                  }
                  call.resolve_json(created_reply(*created));
                  created->recovery_key.wipe();
                });
}

void keys_commit(Call call) {
  call.blocking([manager = call.state<crypto::KeyManager>(),
                 user_id = call.text("userId")] { return manager->commit(user_id); },
                [call](crypto::Result<void> done) { settle_null(call, done); });
}

void keys_discard(Call call) {
  call.blocking([manager = call.state<crypto::KeyManager>(),
                 user_id = call.text("userId")] { return manager->discard(user_id); },
                [call](crypto::Result<void> done) { settle_null(call, done); });
}

void keys_restore(Call call) {
  // Jobs are copied into the pool's queue, so the wiping text is shared.
  auto recovery_key = std::make_shared<SecretText>(call.text("recoveryKey"));
  call.blocking(
      [manager = call.state<crypto::KeyManager>(), user_id = call.text("userId"), recovery_key,
       wrapped = call.text("wrappedMasterKey")] {
        auto restored = manager->restore(user_id, recovery_key->view(), wrapped);
        recovery_key->wipe();
        return restored;
      },
      [call](crypto::Result<void> done) { settle_null(call, done); });
}

void share_file_key(Call call) {
  call.blocking(
      [manager = call.state<crypto::KeyManager>(), user_id = call.text("userId"),
       content_id = call.text("contentId"), wrapped = call.text("wrappedKey")] {
        return manager->share_file_key(user_id, content_id, wrapped);
      },
      [call](crypto::Result<crypto::SharedFileKey> shared) {
        if (!shared) {
          call.reject(shared.error());
          return;
        }
        call.resolve_json(quoted(shared->text.view()));
        shared->text.wipe();
      });
}

void session_load(Call call) {
  call.blocking([store = token_store(call)] { return session::session_load(*store); },
                [call](std::expected<std::optional<velun_platform::SecretBytes>, std::string> token) {
                  if (!token) {
                    call.reject(token.error());
                    return;
                  }
                  if (!*token) {
                    call.resolve_null();
                    return;
                  }
                  call.resolve_json(quoted(velun_platform::as_text(**token)));
                  token->reset();  // the buffer wipes itself
                });
}

void session_save(Call call) {
  auto token = std::make_shared<SecretText>(call.text("token"));
  call.blocking([store = token_store(call), token] { return session::session_save(*store, *token); },
                [call](std::expected<void, std::string> done) { settle_null(call, done); });
}

void session_clear(Call call) {
  call.blocking([store = token_store(call)] { return session::session_clear(*store); },
                [call](std::expected<void, std::string> done) { settle_null(call, done); });
}

void encrypted_size(Call call) {
  const auto size = session::encrypted_size(call.integer("len"));
  if (!size) {
    call.reject(size.error());
    return;
  }
  call.resolve_json(std::to_string(*size));
}

}  // namespace velun_lib::commands::adapters
