#pragma once
// The updater extension's commands.
#include "extensions/command/command.hpp"

namespace velun_shell::detail {

// "plugin:updater|check", "|download", "|install" and
// "|download_and_install": "not_available" until the updater is built in.
void updater_not_available(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
