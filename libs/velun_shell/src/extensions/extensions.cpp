#include "extensions/extensions.hpp"

#include <map>
#include <string_view>
#include <utility>

#include "extensions/clipboard/clipboard.hpp"
#include "extensions/command/command.hpp"
#include "extensions/dialog/dialog.hpp"
#include "extensions/event/event.hpp"
#include "extensions/process/process.hpp"
#include "extensions/resources/resources.hpp"
#include "extensions/updater/updater.hpp"
#include "extensions/webview/webview.hpp"
#include "extensions/window/window.hpp"

namespace velun_shell::detail {

namespace {

const std::map<std::string_view, Route>& routes() {
  static const std::map<std::string_view, Route> table = {
      {"plugin:clipboard|read_text", clipboard_read_text},
      {"plugin:clipboard|write_text", clipboard_write_text},
      {"plugin:dialog|message", dialog_message},
      {"plugin:dialog|open", dialog_open},
      {"plugin:event|listen", event_listen},
      {"plugin:event|unlisten", event_unlisten},
      {"plugin:event|emit_to", event_emit_to},
      {"plugin:process|restart", process_restart},
      {"plugin:resources|close", resources_close},
      {"plugin:updater|check", updater_check},
      {"plugin:updater|download", updater_download},
      {"plugin:updater|install", updater_install},
      {"plugin:updater|download_and_install", updater_download_and_install},
      {"plugin:webview|print", webview_print},
      {"plugin:window|start_dragging", window_start_dragging},
  };
  return table;
}

class ShellExtensions final : public Extensions {
 public:
  ShellExtensions(std::shared_ptr<Dialogs> dialogs, Restart restart, std::unique_ptr<Updater> updater)
      : dialogs_(dialogs ? std::move(dialogs) : gtk_dialogs()),
        restart_(std::move(restart)),
        updater_(std::move(updater)) {}

  void attach(WebKitWebView* view) override { track_presses(view); }

  bool run(BridgeParts& bridge, PluginCall& call) override {
    auto it = routes().find(call.key);
    if (it == routes().end()) return false;
    PluginContext context{bridge.events, bridge.outbox, bridge.resources, *dialogs_, restart_, updater_.get()};
    it->second(context, call);
    return true;
  }

 private:
  std::shared_ptr<Dialogs> dialogs_;
  Restart restart_;
  std::unique_ptr<Updater> updater_;
};

}  // namespace

std::shared_ptr<Extensions> shell_extensions(std::shared_ptr<Dialogs> dialogs, Restart restart,
                                             std::unique_ptr<Updater> updater) {
  return std::make_shared<ShellExtensions>(std::move(dialogs), std::move(restart), std::move(updater));
}

}  // namespace velun_shell::detail
