#pragma once
// The process extension.

namespace velun_shell::detail {

struct PluginContext;
struct PluginCall;

// "plugin:process|restart": ends the application and starts it again.
void process_restart(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
