#pragma once
// The resources extension: native handles the page holds by number.
#include "extensions/command/command.hpp"

namespace velun_shell::detail {

// "plugin:resources|close": releases a native handle the page holds.
void resources_close(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
