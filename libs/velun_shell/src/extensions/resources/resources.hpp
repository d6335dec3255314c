#pragma once
// The resources extension: native handles the page holds by number.

namespace velun_shell::detail {

struct PluginContext;
struct PluginCall;

// "plugin:resources|close": releases a native handle the page holds.
void resources_close(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
