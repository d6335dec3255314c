// Adapters of the desktop-integration, window-state and notification
// commands (velun_lib::desktop, velun_lib::window_state,
// velun_lib::notifications).
#include "lib/commands/adapters.hpp"

namespace velun_lib::commands::adapters {

void desktop_show(Call call) { reject_not_available(call); }
void desktop_ready(Call call) { reject_not_available(call); }
void desktop_set_tray(Call call) { reject_not_available(call); }
void tray_set_labels(Call call) { reject_not_available(call); }
void tray_set_summary(Call call) { reject_not_available(call); }
void desktop_set_file_menu(Call call) { reject_not_available(call); }
void desktop_set_shortcut(Call call) { reject_not_available(call); }
void desktop_quit_reply(Call call) { reject_not_available(call); }
void desktop_confirm_destructive(Call call) { reject_not_available(call); }
void desktop_open_confirmation(Call call) { reject_not_available(call); }
void desktop_finish_confirmation(Call call) { reject_not_available(call); }
void window_panel_state(Call call) { reject_not_available(call); }
void assistant_notification_attention(Call call) { reject_not_available(call); }
void assistant_notification_permission(Call call) { reject_not_available(call); }
void assistant_notification_send(Call call) { reject_not_available(call); }

}  // namespace velun_lib::commands::adapters
