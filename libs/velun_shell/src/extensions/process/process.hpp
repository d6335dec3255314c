#pragma once
// The process extension.
#include "extensions/command/command.hpp"

namespace velun_shell::detail {

// "plugin:process|restart": ends the application and starts it again.
void process_restart(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
