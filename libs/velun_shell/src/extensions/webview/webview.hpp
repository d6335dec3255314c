#pragma once
// The web-view extension.
#include "extensions/command/command.hpp"

namespace velun_shell::detail {

// "plugin:webview|print": prints the calling web view through the print
// dialog; answers when printing has ended, and rejects with "print_failed"
// or "print_cancelled".
void webview_print(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
