#pragma once
// The web-view extension.

namespace velun_shell::detail {

struct PluginContext;
struct PluginCall;

// "plugin:webview|print": the print dialog for the calling web view.
void webview_print(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
