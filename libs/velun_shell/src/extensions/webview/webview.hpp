#pragma once
// The web-view extension.
#include "extensions/command/command.hpp"

namespace velun_shell::detail {

// "plugin:webview|print": the print dialog for the calling web view.
void webview_print(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
