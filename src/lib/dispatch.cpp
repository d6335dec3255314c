#include "lib/dispatch.hpp"

#include <string>
#include <utility>

namespace velun_lib::dispatch {

void dispatch_in(std::span<const commands::Command> table, velun_shell::AppHandle& app,
                 velun_shell::Invocation call) {
  // Only an exact name matches; the permission check has run in the shell.
  const commands::Command* command = commands::find(table, call.command);
  if (!command) {
    call.reply.reject_text("Command " + call.command + " not found");
    return;
  }
  commands::handle(*command, app, std::move(call));
}

void dispatch(velun_shell::AppHandle& app, velun_shell::Invocation call) {
  dispatch_in(commands::all(), app, std::move(call));
}

}  // namespace velun_lib::dispatch
