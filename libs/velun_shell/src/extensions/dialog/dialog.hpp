#pragma once
// The dialog extension: message dialogs (one or two buttons) and file and
// folder choosers, shown through Dialogs (velun_shell/testing_access.hpp:
// the GTK ones, or a test's own in their place so nothing waits for a
// person), which also print the web view.
#include "extensions/command/command.hpp"
#include "velun_shell/testing_access.hpp"

namespace velun_shell::detail {

// "plugin:dialog|message": a message dialog; answers whether OK was chosen.
void dialog_message(PluginContext& context, PluginCall& call);
// "plugin:dialog|open": a file or folder chooser; answers the chosen path(s) or null.
void dialog_open(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
