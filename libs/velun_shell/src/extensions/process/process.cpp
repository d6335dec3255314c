#include "extensions/process/process.hpp"

#include "extensions/command/command.hpp"

namespace velun_shell::detail {

void process_restart(PluginContext& context, PluginCall& call) {
  if (!context.restart) return call.reply.reject_json(kNotAvailable);
  call.reply.resolve_json("null");
  context.restart();
}

}  // namespace velun_shell::detail
