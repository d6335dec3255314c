#pragma once
// The process extension.
#include "extensions/command/command.hpp"

namespace velun_shell::detail {

// "plugin:process|restart": ends the application and starts it again;
// rejects with "restart_failed" when the program cannot be started again
// or the application does not end.
void process_restart(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
