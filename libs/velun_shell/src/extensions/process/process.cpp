#include "extensions/process/process.hpp"

#include <nlohmann/json.hpp>

#include "extensions/command/command.hpp"

namespace velun_shell::detail {

void process_restart(PluginContext& context, PluginCall& call) {
  if (!context.restart) return call.reply.reject_json(kNotAvailable);
  // The answer says what happened: a restart that cannot happen is refused,
  // never reported as done.
  auto restarting = context.restart();
  if (!restarting) return call.reply.reject_json(nlohmann::json(restarting.error()).dump());
  call.reply.resolve_json("null");
}

}  // namespace velun_shell::detail
