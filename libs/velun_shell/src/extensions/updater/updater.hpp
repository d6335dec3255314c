#pragma once
// The updater extension's commands.

namespace velun_shell::detail {

struct PluginContext;
struct PluginCall;

// "plugin:updater|check", "|download", "|install" and
// "|download_and_install": "not_available" until the updater is built in.
void updater_not_available(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
