#pragma once
// The command handler: selects one of the program's commands by name, decodes
// its arguments, runs it in its mode and settles the reply.
#include "velun_shell/app_handle.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_lib::dispatch {

// Called on the main thread for every admitted call that is not an extension
// command. Never blocks.
void dispatch(velun_shell::AppHandle& app, velun_shell::Invocation call);

}  // namespace velun_lib::dispatch
