#include "extensions/webview/webview.hpp"

#include <nlohmann/json.hpp>

#include "extensions/command/command.hpp"
#include "velun_shell/testing_access.hpp"

namespace velun_shell::detail {

void webview_print(PluginContext& context, PluginCall& call) {
  context.dialogs.print(call.view, [reply = call.reply](std::expected<void, std::string> printed) mutable {
    if (printed) return reply.resolve_json("null");
    reply.reject_json(nlohmann::json(printed.error()).dump());
  });
}

}  // namespace velun_shell::detail
