#pragma once
// The running application's private parts, shared by the builder and the
// application.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "extensions/global_shortcut/global_shortcut.hpp"
#include "velun_shell/app.hpp"
#include "window/color_scheme.hpp"
#include "window/window_impl.hpp"

namespace velun_shell {

namespace detail {
class Updater;
}

struct Builder::Parts {
  std::shared_ptr<States> states = std::make_shared<States>();
  std::vector<Plugin> plugins;
  std::vector<std::string> plugin_names;
  std::vector<PageLoadHook> page_load_hooks;
  std::vector<WindowEventHook> window_event_hooks;
  std::vector<RunEventHook> run_observers;
  SetupHook setup;
  InvokeHandler invoke;
  std::shared_ptr<detail::Dialogs> dialogs;  // null: the GTK ones
};

struct App::Impl {
  App* owner = nullptr;
  Context context;
  Builder::Parts parts;
  std::unique_ptr<Runtime> runtime;

  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<detail::Bridge> bridge;
  detail::ColorScheme color_scheme;
  std::map<std::string, std::shared_ptr<detail::WindowImpl>> windows;
  detail::GlobalShortcuts shortcuts;

  RunEventHook run_event;
  MenuEventHandler menu_handler;
  std::string url_scheme;
  std::vector<std::string> args;  // for a restart
  std::string executable;         // the program's file, found at start, for a restart
  bool started = false;           // setup succeeded and Ready went out
  bool failed = false;            // start-up failed: the loop ends with 101
  bool first_activation = true;
  bool exiting = false;
  bool restart_requested = false;
  int exit_code = 0;
  TerminationHandler termination;  // installed by the application at ready
  guint logout_inhibitor = 0;       // held while a session end waits for its answer


  ~Impl();
  void dispatch(RunEvent& event);
  void request_exit(std::optional<int> code);
  // Ends the event loop with code, without an exit request.
  void end_loop(int code);
  // A system termination request; session_end: the desktop session ends.
  void terminate_requested(bool session_end);
  void answer_termination(bool accept, int code);
  void fail_startup(const std::string& line);
  std::expected<void, std::string> create_web_context();
  std::unique_ptr<detail::Updater> make_updater();
  // Hands a product link to the desktop's default browser, off the main loop.
  void open_product_link(const std::string& url);
  std::expected<void, std::string> create_window(const WindowConfig& config);
  std::string label_of(WebKitWebView* view) const;
  detail::WindowImpl* window_of(WebKitWebView* view) const;
  void window_event(detail::WindowImpl& window, WindowEvent& event);
  void on_startup();
  void on_activate();
  void on_open(GFile** files, gint count);
  // Asks the application to end and start again: refused when the program
  // cannot be started again or the run-event callback keeps it running.
  std::expected<void, std::string> restart();
  // Starts the program again in place of this process; returns only when
  // that failed.
  void relaunch();
  // Where a window's web view may go (and what becomes of a link); true when
  // the decision was made here.
  bool decide_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // The origin of the page that the window with this label shows.
  std::string home_origin(const std::string& label) const;
  // Hands a chosen menu item's id to the menu-event handler.
  void menu_event(const std::string& id);
};

}  // namespace velun_shell
