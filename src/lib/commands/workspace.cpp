// Adapters of the workspace helpers and file hand-off (velun_lib::qr,
// velun_lib::device, velun_lib::clipboard, velun_lib::downloads,
// velun_lib::file_drag).
#include "lib/commands/adapters.hpp"

namespace velun_lib::commands::adapters {

void qr_matrix(Call call) { reject_not_available(call); }
// A failed blocking job answers "Mac" (call.job_failed()).
void device_name(Call call) { reject_not_available(call); }
void clipboard_write(Call call) { reject_not_available(call); }
void download_open(Call call) { reject_not_available(call); }
void download_reveal(Call call) { reject_not_available(call); }
// call.caller().window_label names the window the drag starts in.
void start_file_drag(Call call) { reject_not_available(call); }
void resolve_drag_url(Call call) { reject_not_available(call); }

}  // namespace velun_lib::commands::adapters
