#include "extensions/updater/updater.hpp"

#include "extensions/command/command.hpp"

namespace velun_shell::detail {

void updater_not_available(PluginContext&, PluginCall& call) { call.reply.reject_json(kNotAvailable); }

}  // namespace velun_shell::detail
