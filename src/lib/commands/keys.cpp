// Adapters of the key manager, session-token and encrypted-size commands.
#include <string>

#include "lib/commands/adapters.hpp"
#include "session.hpp"

namespace velun_lib::commands::adapters {

// Each becomes one blocking job on the shared key manager:
// call.blocking([manager, user_id = call.text("userId")] { return manager->local(user_id); }, ...).
void keys_local_status(Call call) { reject_not_available(call); }
void keys_create(Call call) { reject_not_available(call); }
void keys_commit(Call call) { reject_not_available(call); }
void keys_discard(Call call) { reject_not_available(call); }
void keys_restore(Call call) { reject_not_available(call); }
void share_file_key(Call call) { reject_not_available(call); }

// velun_lib::session::session_load / session_save(token) / session_clear on the blocking pool.
void session_load(Call call) { reject_not_available(call); }
void session_save(Call call) { reject_not_available(call); }
void session_clear(Call call) { reject_not_available(call); }

void encrypted_size(Call call) {
  const auto size = session::encrypted_size(call.integer("len"));
  if (!size) {
    call.reject(size.error());
    return;
  }
  call.resolve_json(std::to_string(*size));
}

}  // namespace velun_lib::commands::adapters
