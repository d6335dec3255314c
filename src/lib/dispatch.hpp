#pragma once
// The command handler: selects one of the program's commands by name and
// hands the call to its row, which decodes the arguments, runs the body in
// its mode and settles the reply.
#include <span>

#include "lib/commands.hpp"
#include "velun_shell/app_handle.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_lib::dispatch {

// Called on the main thread for every admitted call that is not an extension
// command. Never blocks.
void dispatch(velun_shell::AppHandle& app, velun_shell::Invocation call);

// The same over another table (a test build's, with rows of its own).
void dispatch_in(std::span<const commands::Command> table, velun_shell::AppHandle& app,
                 velun_shell::Invocation call);

}  // namespace velun_lib::dispatch
