#pragma once
// The page-to-native bridge inside the shell: the "ipc" URI scheme that
// carries invoke calls and their replies, the injected page scripts, events
// in both directions, per-call channels, and extension ("plugin:") calls
// handed to the extensions of its host. The window/web-view side of the
// shell creates one Bridge and calls install() once and attach() for every
// web view before it loads.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/extension.hpp"
#include "velun_shell/app_handle.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_shell::detail {

struct BridgeHost {
  Acl* acl = nullptr;                  // consulted for every call (program and extension commands)
  CommandHandler handler;              // admitted program commands
  AppHandle* app = nullptr;            // states, run time, folders (for extension commands)
  std::string asset_origin;            // origin of the embedded page, e.g. "velun-app://localhost"
  // Window label of a web view ("main"), or empty when unknown.
  std::function<std::string(WebKitWebView*)> window_label_of;
  // The extension ("plugin:") commands; without them every "plugin:" key is unknown.
  std::shared_ptr<Extensions> extensions;
};

class Bridge {
 public:
  explicit Bridge(BridgeHost host);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers the "ipc" scheme on the web context; once, before any page loads.
  void install(WebKitWebContext* context);
  // Adds the user scripts (invoke glue, alert/confirm/print/drag) and message
  // handlers to a web view; before it loads its first page.
  void attach(WebKitWebView* view, const std::string& window_label);
  void detach(WebKitWebView* view);

  // Native -> page events; payload is JSON text. Safe from any thread.
  bool emit(const std::string& event, const std::string& json_payload);
  bool emit_to(const std::string& window_label, const std::string& event, const std::string& json_payload);
  // The channel with that callback id in the caller's web view.
  std::shared_ptr<Channel> channel(const Caller& caller, std::uint64_t id);

  // Native listeners of events sent to a window (the page's emit_to, and
  // emit/emit_to from native code). The callback runs on the main thread
  // with the payload's JSON text. Safe from any thread.
  std::uint64_t listen(const std::string& event, const std::string& window_label,
                       std::function<void(const std::string& json_payload)> callback);
  void unlisten(std::uint64_t id);

  // Native handles the page holds by number ("plugin:resources|close").
  ResourceTable& resources();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velun_shell::detail
