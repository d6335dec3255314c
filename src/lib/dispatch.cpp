#include "lib/dispatch.hpp"

// Interim: knows no command until the command table is built.
namespace velun_lib::dispatch {

void dispatch(velun_shell::AppHandle&, velun_shell::Invocation call) {
  call.reply.reject_text("Command " + call.command + " not found");
}

}  // namespace velun_lib::dispatch
