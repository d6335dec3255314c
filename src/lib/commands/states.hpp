#pragma once
// Whether the managed state behind a state argument is registered.
#include <optional>

#include "lib/commands.hpp"
#include "velun_shell/states.hpp"

namespace velun_lib::commands {

// True or false for a state whose type exists; nullopt for a state whose
// module has not been built yet (its commands answer "not_available" and
// never reach the state). Wiring a module in adds its type here.
std::optional<bool> state_registered(const velun_shell::States& states, StateId id);

}  // namespace velun_lib::commands
