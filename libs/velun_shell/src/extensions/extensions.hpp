#pragma once
// The shell's extension commands ("plugin:<extension>|<command>"): dialogs,
// events, process restart, resource release, web-view print, window
// dragging and the updater's commands. The bridge runs them for calls the
// permission check admitted; they run on the main thread.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

#include "bridge/event_hub.hpp"
#include "bridge/outbox.hpp"
#include "bridge/resource_table.hpp"
#include "extensions/dialog/dialog.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_shell::detail {

struct PluginContext {
  EventHub& events;
  Outbox& outbox;
  ResourceTable& resources;
  Dialogs& dialogs;
  const std::function<void()>& restart;
};

struct PluginCall {
  const std::string& key;
  const Payload& payload;
  Reply& reply;
  WebKitWebView* view;
  std::uint64_t view_id;
};

// Runs the extension command; false (and the reply untouched) when no
// extension command has that key.
bool run_plugin(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
