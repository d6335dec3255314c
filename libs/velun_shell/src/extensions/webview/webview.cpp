#include "extensions/webview/webview.hpp"

#include "extensions/command/command.hpp"
#include "velun_shell/testing_access.hpp"

namespace velun_shell::detail {

void webview_print(PluginContext& context, PluginCall& call) {
  context.dialogs.print(call.view);
  call.reply.resolve_json("null");
}

}  // namespace velun_shell::detail
