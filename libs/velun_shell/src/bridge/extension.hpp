#pragma once
// How the bridge runs extension ("plugin:<extension>|<command>") commands
// without naming any: the shell's extensions implement Extensions, whoever
// creates the bridge hands them to it, and the bridge runs every "plugin:"
// call the permission check admitted through them, on the main thread.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "bridge/event_hub.hpp"
#include "bridge/outbox.hpp"
#include "bridge/resource_table.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_shell::detail {

// The parts of the bridge an extension command works with.
struct BridgeParts {
  EventHub& events;
  Outbox& outbox;
  ResourceTable& resources;
};

struct PluginCall {
  const std::string& key;
  const Payload& payload;
  Reply& reply;
  WebKitWebView* view;
  std::uint64_t view_id;
};

class Extensions {
 public:
  virtual ~Extensions() = default;
  // Sets a web view up for the extensions before it loads its first page.
  virtual void attach(WebKitWebView* view) = 0;
  // Runs the extension command with call.key; false (and the reply
  // untouched) when no extension command has that key.
  virtual bool run(BridgeParts& bridge, PluginCall& call) = 0;
};

}  // namespace velun_shell::detail
