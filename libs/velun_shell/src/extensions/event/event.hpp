#pragma once
// The event extension: the page's own event listeners and its events to
// other windows.
#include "extensions/command/command.hpp"

namespace velun_shell::detail {

// "plugin:event|listen": the page's listener of an event in its own view.
void event_listen(PluginContext& context, PluginCall& call);
// "plugin:event|unlisten": removes such a listener.
void event_unlisten(PluginContext& context, PluginCall& call);
// "plugin:event|emit_to": an event for the windows with one label.
void event_emit_to(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
