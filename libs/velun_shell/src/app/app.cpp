/*
 * Runs a GTK application around WebKit windows. App::run prepares the process, registers the
 * application and enters the main loop; the startup, activate and open signals then drive
 * App::Impl. Start-up builds the web context and its bridge before the windows, because each
 * window attaches its view to that bridge, then runs the setup hook and reports Ready. GTK and
 * WebKit callbacks look their window up in the shared windows map and pass events to the
 * registered hooks. An exit goes through request_exit, which hooks can prevent, or straight to
 * end_loop, and the flags set on the way decide what run returns.
 */
#include "app/app_impl.hpp"

#include <glib-unix.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/guard.hpp"
#include "extensions/extensions.hpp"
#include "extensions/updater/updater.hpp"
#include "velun_platform/http.hpp"
#include "velun_platform/launcher.hpp"
#include "velun_shell/paths.hpp"
#include "window/file_drops.hpp"
#include "window/navigation.hpp"
#include "window/web_view.hpp"

namespace velun_shell {

using detail::guarded;

namespace {

// Folder of WebKit's own data (local storage) and caches inside ours.
constexpr const char* web_view_folder = "webview";

// An address holding "://" passes unchanged. Anything else is a path under asset_origin and gets a
// leading slash if it has none: "index.html" becomes asset_origin + "/index.html", and an empty
// address becomes asset_origin + "/".
std::string page_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string path = url.starts_with('/') ? url : "/" + url;
  return std::string(asset_origin) + path;
}

// The length test comes first, so that arg[n] lies inside the string. The scheme is given without
// its colon and ASCII case is ignored: for "abc", "ABC:x" matches, while "abc" and "abcd:x" do
// not.
bool has_scheme(const char* arg, const std::string& scheme) {
  const std::size_t n = scheme.size();
  return std::strlen(arg) > n && arg[n] == ':' && g_ascii_strncasecmp(arg, scheme.c_str(), n) == 0;
}

// Hands a web link to the desktop's default browser.
void open_in_browser(const std::string& url) {
  // Returns at once; the outcome arrives later on the main loop. The callback gets no user data,
  // so it does not matter whether the window that held the link still exists by then.
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          std::fprintf(stderr, "[WARN] Nie udało się otworzyć odnośnika w przeglądarce: %s\n",
                       error ? error->message : "");
          if (error) g_error_free(error);
        }
      },
      nullptr);
}

// TRUE tells WebKit that the decision was dealt with here, FALSE leaves it to WebKit's default
// handling. When guarded reports a failure, nothing is known about the target, so the navigation
// is dropped.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  bool decided = false;
  if (!guarded("a navigation", [&] { decided = impl->decide_navigation(view, decision, type); })) {
    webkit_policy_decision_ignore(decision);  // when in doubt, the window stays where it is
    return TRUE;
  }
  return decided ? TRUE : FALSE;
}

// A refused address is named by its scheme only: the rest may carry data.
void report_refused(const std::string& label, const char* what, const std::string& target) {
  const auto colon = target.find(':');
  const std::string scheme = colon == std::string::npos ? std::string("(none)") : target.substr(0, colon + 1);
  std::fprintf(stderr, "[WARN] The window %s stays on its page; %s refused: %s\n", label.c_str(), what,
               scheme.c_str());
}

// The window shows its own page only, in itself only.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The redirected and committed phases are dropped, so hooks see a start and a finish. A view whose
// window has already left the map is passed over.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  auto* impl = static_cast<App::Impl*>(data);
  guarded("a page load", [&] {
    auto* window = impl->window_of(view);
    if (!window) return;
    // The address may be null, and building a std::string from null is undefined, hence the empty
    // fallback.
    const char* uri = webkit_web_view_get_uri(view);
    PageLoad load{event == WEBKIT_LOAD_STARTED ? PageLoad::Phase::Started : PageLoad::Phase::Finished,
                  uri ? uri : ""};
    // One guard surrounds the whole loop, so a hook that throws also ends the round for the hooks
    // after it; window_event guards each hook by itself.
    for (auto& hook : impl->parts.page_load_hooks) hook(*window, load);
  });
}

// Uses the same hooks as page loads, with the phase ProcessEnded and an empty address; the reason
// WebKit gives is not passed on.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  guarded("a page load", [&] {
    auto* window = impl->window_of(view);
    if (!window) return;
    PageLoad load{PageLoad::Phase::ProcessEnded, ""};
    for (auto& hook : impl->parts.page_load_hooks) hook(*window, load);
  });
}

// User data of one window signal. It carries the label and not a window pointer, so a signal that
// arrives after the window has left the map finds nothing instead of a dangling pointer.
struct WindowSignalData {
  App::Impl* impl;
  std::string label;
};

detail::WindowImpl* find_window(WindowSignalData* data) {
  auto it = data->impl->windows.find(data->label);
  return it == data->impl->windows.end() ? nullptr : it->second.get();
}

// Hooks answer during this call. TRUE stops GTK's default handling, which would destroy the
// window; FALSE lets that happen, and on_destroy follows.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  auto* window = find_window(d);
  if (!window) return FALSE;
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  d->impl->window_event(*window, event);
  return event.close_prevented() ? TRUE : FALSE;
}

// GTK sends one signal for both moving and resizing, so the new geometry is compared with the last
// one reported. Going from (0, 0) 800x600 to (10, 0) 800x600 gives Moved alone; an unchanged
// geometry gives no event.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  auto* window = find_window(d);
  if (!window) return FALSE;
  const Geometry now = window->geometry();
  const Geometry before = window->last_reported;
  // Stored before the hooks run, so a configure event raised while a hook is at work is compared
  // with this geometry and not with the older one.
  window->last_reported = now;
  if (now.x != before.x || now.y != before.y) {
    WindowEvent moved;
    moved.kind = WindowEvent::Kind::Moved;
    moved.geometry = now;
    d->impl->window_event(*window, moved);
  }
  if (now.width != before.width || now.height != before.height) {
    WindowEvent resized;
    resized.kind = WindowEvent::Kind::Resized;
    resized.geometry = now;
    d->impl->window_event(*window, resized);
  }
  // FALSE lets GTK's own handling of the event go on.
  return FALSE;
}

// Connected to both focus-in and focus-out; the event's own field tells them apart.
gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  auto* window = find_window(d);
  if (!window) return FALSE;
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = focus->in != 0;
  d->impl->window_event(*window, event);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  App::Impl* impl = d->impl;
  auto it = impl->windows.find(d->label);
  if (it == impl->windows.end()) return;
  // A copy of the shared pointer: the window object lives to the end of this function even though
  // its map entry is erased below.
  auto window = it->second;
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  // Hooks hear of the end while the window can still be found by its label. The bridge is detached
  // next, because that needs the view, and only then does the window forget its widgets.
  impl->window_event(*window, event);
  if (impl->bridge && window->web_view()) impl->bridge->detach(window->web_view());
  window->forget();
  // Erased before the test for an empty map, so that the last window counts as gone. Once exiting
  // is set, windows closing during the shutdown raise no further exit request.
  impl->windows.erase(it);
  // The last window gone ends the application, as a system exit request.
  if (impl->windows.empty() && !impl->exiting) impl->request_exit(std::nullopt);
}

// GLib calls this when the signal's closure is released, so each connection owns and frees its own
// data.
void free_signal_data(gpointer data, GClosure*) { delete static_cast<WindowSignalData*>(data); }

// Keys, recovery keys and tokens pass through this process's memory: a
// crash must not leave them in a core file, and no other process of the
// user may read its memory.
void keep_out_of_dumps() {
  // Both the soft and the hard limit are zero, so an unprivileged process cannot raise the limit
  // again later.
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0 || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    std::fprintf(stderr, "[WARN] Nie udało się wyłączyć zrzutów pamięci procesu: %s\n", std::strerror(errno));
  }
}

// The file this process was started from, for starting it again.
std::string own_executable() {
  // The error_code overload does not throw when the link cannot be read; the result is then an
  // empty path.
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// GLib runs this from the main loop and not in signal context, so hooks may run freely. The source
// stays installed, because a first request may be held or prevented and a second SIGTERM or SIGINT
// must still be heard.
gboolean on_terminate_signal(gpointer data) {
  guarded("a termination request", [&] { static_cast<App::Impl*>(data)->terminate_requested(false); });
  return G_SOURCE_CONTINUE;
}

// A hangup skips the termination handler and is an ordinary exit request, which the run-event
// hooks can prevent.
gboolean on_hangup_signal(gpointer data) {
  guarded("an exit request", [&] { static_cast<App::Impl*>(data)->request_exit(std::nullopt); });
  return G_SOURCE_CONTINUE;
}

void on_query_end(GtkApplication*, gpointer data) {
  guarded("the end of the session", [&] { static_cast<App::Impl*>(data)->terminate_requested(true); });
}

}  // namespace

// ---------------------------------------------------------------- App::Impl

App::Impl::~Impl() {
  // Widgets are destroyed while the bridge and the web context still exist. The later null tests
  // cover an application that ended before those were made.
  for (auto& [label, window] : windows) {
    if (window->gtk_window()) {
      GtkWidget* widget = GTK_WIDGET(window->gtk_window());
      // on_destroy would erase from the map this loop walks and could ask for an exit. It is
      // matched by function alone, since each connection has its own data pointer.
      g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                           reinterpret_cast<gpointer>(on_destroy), nullptr);
      window->forget();
      gtk_widget_destroy(widget);
    }
  }
  windows.clear();
  bridge.reset();
  if (web_context) g_object_unref(web_context);
  if (gtk_app) g_object_unref(gtk_app);
  if (runtime) runtime->stop();
}

// Registered observers hear the event first, then the callback given to run. They share one event
// object, so a hook that prevents an exit is seen by the caller afterwards, and each call has its
// own guard.
void App::Impl::dispatch(RunEvent& event) {
  for (auto& observer : parts.run_observers) guarded("a run event", [&] { observer(*owner, event); });
  if (run_event) guarded("a run event", [&] { run_event(*owner, event); });
}

// No code means that the request did not come with one, as when the last window closes; the exit
// code is then 0. App::exit(3) passes 3, which the hooks can read before end_loop stores it.
void App::Impl::request_exit(std::optional<int> code) {
  if (exiting) return;
  RunEvent requested;
  requested.kind = RunEvent::Kind::ExitRequested;
  requested.exit_code = code;
  dispatch(requested);
  // Leaves exiting false, so a later request asks the hooks afresh. restart() reads the same flag
  // to learn the outcome.
  if (requested.exit_prevented()) return;
  end_loop(code.value_or(0));
}

void App::Impl::end_loop(int code) {
  if (exiting) return;
  // Set before the Exit event goes out: a hook that asks for an exit while handling it returns at
  // once, so Exit is dispatched a single time.
  exiting = true;
  exit_code = code;
  RunEvent exit_event;
  exit_event.kind = RunEvent::Kind::Exit;
  dispatch(exit_event);
  g_application_quit(G_APPLICATION(gtk_app));
}

// Without an installed handler this is an ordinary exit request. With one, a returned code ends
// the loop without asking the exit hooks, and an empty result holds the request until
// answer_termination is called.
void App::Impl::terminate_requested(bool session_end) {
  if (!termination) {
    request_exit(std::nullopt);
    return;
  }
  if (auto code = termination(*owner)) {
    end_loop(*code);
    return;
  }
  // Held: the session waits for the answer (a session manager shows why).
  if (session_end && logout_inhibitor == 0) {
    GtkWindow* parent = nullptr;
    if (!windows.empty()) parent = windows.begin()->second->gtk_window();
    // The non-zero cookie is kept, so a repeated session end while the answer is pending adds no
    // second inhibitor.
    logout_inhibitor = gtk_application_inhibit(gtk_app, parent, GTK_APPLICATION_INHIBIT_LOGOUT, "Velun");
  }
}

// The inhibitor is released whatever the answer is, so a refusal does not go on blocking the
// logout. Accepting ends the loop without an ExitRequested event, as the application has already
// agreed.
void App::Impl::answer_termination(bool accept, int code) {
  if (logout_inhibitor != 0) {
    gtk_application_uninhibit(gtk_app, logout_inhibitor);
    logout_inhibitor = 0;
  }
  if (accept) end_loop(code);
}

// Leaves started false, so an activate or open that still follows does nothing. The failed flag
// makes run return 101 whatever status the main loop gives.
void App::Impl::fail_startup(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  failed = true;
  exit_code = 101;
  g_application_quit(G_APPLICATION(gtk_app));
}

// The job holds its own copy of the address, because the caller's string may be gone by the time
// it runs.
void App::Impl::open_product_link(const std::string& url) {
  // Starting the browser may wait on the desktop: never on the main loop.
  runtime->spawn_blocking_raw([url] {
    if (auto opened = velun_platform::launcher::open_url(url); !opened) {
      std::fprintf(stderr, "[WARN] Nie udało się otworzyć odnośnika w przeglądarce: %s\n", opened.error().text.c_str());
    }
  });
}

// Null means no updater: either the "updater" settings are absent or they name no endpoint.
std::unique_ptr<detail::Updater> App::Impl::make_updater() {
  auto settings = context.plugin_settings.find("updater");
  if (settings == context.plugin_settings.end()) return nullptr;
  auto updater_settings = detail::updater::settings_from(settings->second, context.version, own_executable());
  if (updater_settings.endpoint.empty()) return nullptr;
  // Only tests and the test flavour manage a network of their own (the
  // local stand-in's address and trust); requests of every kind use it.
  if (auto network = parts.states->state<velun_platform::http::TestNetwork>()) updater_settings.network = *network;
  // The updater starts its jobs through this function, which keeps a pointer to this Impl and so
  // must not be called after it is gone.
  return std::make_unique<detail::Updater>(std::move(updater_settings), [this](std::function<void()> job) {
    runtime->spawn_blocking_raw(std::move(job));
  });
}

// Both folders are resolved before anything is created, so a failure here leaves web_context null
// and on_startup ends the start.
std::expected<void, std::string> App::Impl::create_web_context() {
  auto data = paths::data_dir(context.identifier);
  if (!data) return std::unexpected(data.error());
  auto cache = paths::cache_dir(context.identifier);
  if (!cache) return std::unexpected(cache.error());
  web_context = detail::new_web_context((*data / web_view_folder).string(), (*cache / web_view_folder).string(),
                                        context);

  detail::BridgeHost host;
  host.acl = context.acl.get();
  host.handler = [this](Invocation call) {
    if (parts.invoke) {
      parts.invoke(*owner, std::move(call));
    } else {
      // Without an invoke handler the call is rejected by name, so the page gets an answer instead
      // of waiting.
      call.reply.reject_text("Command " + call.command + " not found");
    }
  };
  host.app = owner;
  host.asset_origin = asset_origin;
  host.window_label_of = [this](WebKitWebView* view) { return label_of(view); };
  host.extensions = detail::shell_extensions(parts.dialogs, [this] { return restart(); }, make_updater());
  bridge = std::make_unique<detail::Bridge>(std::move(host));
  bridge->install(web_context);
  return {};
}

std::expected<void, std::string> App::Impl::create_window(const WindowConfig& config) {
  auto window = detail::new_window(gtk_app, web_context, config, context);
  GtkWidget* widget = GTK_WIDGET(window->gtk_window());
  WebKitWebView* view = window->web_view();
  // Stored before the signals are connected and the page starts loading, because the handlers find
  // their window through this map; a first navigation without an entry would not be judged.
  windows[config.label] = window;

  // Allocates fresh data for each signal: every closure deletes its own, so a shared one would be
  // freed more than once.
  auto connect = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(widget, signal, callback, new WindowSignalData{this, config.label}, free_signal_data,
                          static_cast<GConnectFlags>(0));
  };
  connect("delete-event", G_CALLBACK(on_delete));
  connect("configure-event", G_CALLBACK(on_configure));
  connect("focus-in-event", G_CALLBACK(on_focus));
  connect("focus-out-event", G_CALLBACK(on_focus));
  connect("destroy", G_CALLBACK(on_destroy));
  // The view's handlers take this Impl directly and find the window through window_of, so they
  // need no label of their own.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // The label is copied into the callback, which outlives this call and so cannot rely on the
  // config reference.
  detail::accept_file_drops(window->gtk_window(), view, [this, label = config.label](const detail::FileDrop& drop) {
    if (bridge) bridge->emit_to(label, detail::kDragDropEvent, detail::file_drop_json(drop));
  });

  // Attached before the load begins, so no page runs in a view that the bridge does not know yet.
  bridge->attach(view, config.label);
  webkit_web_view_load_uri(view, page_url(config.url).c_str());
  // A window configured as hidden still loads its page and can be shown later.
  if (config.visible) gtk_widget_show(widget);
  return {};
}

std::string App::Impl::label_of(WebKitWebView* view) const {
  auto* window = window_of(view);
  return window ? window->label() : std::string();
}

// The pointer belongs to the windows map and lasts as long as the entry does, unless the caller
// holds a shared pointer. Null means no window shows this view; label_of turns that into an empty
// string.
detail::WindowImpl* App::Impl::window_of(WebKitWebView* view) const {
  for (const auto& [label, window] : windows) {
    if (window->web_view() == view) return window.get();
  }
  return nullptr;
}

// All hooks share the event, so a close prevented by one is still seen by on_delete after the
// others have run.
void App::Impl::window_event(detail::WindowImpl& window, WindowEvent& event) {
  for (auto& hook : parts.window_event_hooks) guarded("a window event", [&] { hook(window, event); });
}

// False leaves the decision to WebKit; true is returned only after the decision has been ignored
// here. Response decisions are left to WebKit, as only navigations and new windows are judged.
bool App::Impl::decide_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  auto* window = window_of(view);
  if (!window) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = target_text ? target_text : "";
  // No branch opens a second window: a product link goes to the browser, anything else is logged,
  // and the request is then ignored in both cases.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (detail::judge_new_window(target, context.product_hosts) == detail::Navigation::ToBrowser) {
      open_product_link(target);
    } else {
      report_refused(window->label(), "a new window", target);
    }
    webkit_policy_decision_ignore(decision);
    return true;
  }
  const char* current = webkit_web_view_get_uri(view);
  const auto kind = webkit_navigation_action_get_navigation_type(action);
  detail::NavigationRequest request{current ? current : "", target};
  // A resubmitted form sets both flags, since it is a reload that also sends form data.
  request.reload = kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  request.form = kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  switch (detail::judge_navigation(request, home_origin(window->label()))) {
    case detail::Navigation::SameDocument:
      return false;  // the page stays: its pending service requests go on
    case detail::Navigation::NewPage:
      // Plugins are asked in order and the first that returns false stops the navigation; those
      // without a hook are skipped. Only when none objects does WebKit load the page.
      for (auto& plugin : parts.plugins) {
        if (plugin.on_navigation && !plugin.on_navigation(*window, target)) {
          webkit_policy_decision_ignore(decision);
          return true;
        }
      }
      return false;
    case detail::Navigation::ToBrowser:
      open_in_browser(target);
      break;
    case detail::Navigation::Refused:
      report_refused(window->label(), "navigation", target);
      break;
  }
  // Reached by links sent to the browser and by refused ones: in both cases the window keeps its
  // page.
  webkit_policy_decision_ignore(decision);
  return true;
}

// The address goes through page_url first, so that a bare path such as "login" has an origin to
// take. A label that is not in the configuration falls back to asset_origin.
std::string App::Impl::home_origin(const std::string& label) const {
  for (const auto& config : context.windows) {
    if (config.label == label) return detail::origin_of(page_url(config.url));
  }
  return asset_origin;
}

void App::Impl::on_startup() {
  // Keeps the main loop running whatever the number of windows, so the end comes from an explicit
  // quit, as in end_loop or fail_startup.
  g_application_hold(G_APPLICATION(gtk_app));
  color_scheme.start();
  if (auto created = create_web_context(); !created) {
    fail_startup("Failed to setup app: " + created.error());
    return;
  }
  for (const auto& config : context.windows) {
    if (auto created = create_window(config); !created) {
      fail_startup("Failed to setup app: " + created.error());
      return;
    }
  }
  if (parts.setup) {
    std::expected<void, std::string> done;
    // A hook that throws is treated like one that returns an error, with the exception's text in
    // the message.
    try {
      done = parts.setup(*owner);
    } catch (const std::exception& e) {
      done = std::unexpected(std::string(e.what()));
    }
    if (!done) {
      fail_startup("Failed to setup app: error encountered during setup hook: " + done.error());
      return;
    }
  }
  // Installed once set-up has succeeded. A signal that arrives earlier does not reach the
  // termination handler.
  g_unix_signal_add(SIGTERM, on_terminate_signal, this);
  g_unix_signal_add(SIGINT, on_terminate_signal, this);
  g_unix_signal_add(SIGHUP, on_hangup_signal, this);
  // Opens on_activate and on_open, which do nothing before this. run also reads it to tell a full
  // start from a launch handed to another instance.
  started = true;
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  dispatch(ready);
}

// The first activation belongs to this program's own launch, which Ready has already reported.
// Each later one becomes Reopen: starting the program twice gives one Ready and one Reopen.
void App::Impl::on_activate() {
  if (!started) return;
  if (first_activation) {
    first_activation = false;
    return;
  }
  RunEvent reopen;
  reopen.kind = RunEvent::Kind::Reopen;
  dispatch(reopen);
}

void App::Impl::on_open(GFile** files, gint count) {
  if (!started) return;
  // A launch by link arrives as open instead of activate. Clearing the flag here lets the next
  // plain launch count as a Reopen.
  first_activation = false;
  RunEvent opened;
  opened.kind = RunEvent::Kind::Opened;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    // Checked again although run filters its own arguments, because a second instance can send
    // addresses over the bus. The text is copied into the event before GLib's string is freed.
    if (uri && has_scheme(uri, url_scheme)) opened.urls.emplace_back(uri);
    g_free(uri);
  }
  if (!opened.urls.empty()) dispatch(opened);
}

std::expected<void, std::string> App::Impl::restart() {
  // Checked before anything ends: a program that cannot be started again is
  // not stopped either.
  if (executable.empty() || access(executable.c_str(), X_OK) != 0) return std::unexpected("restart_failed");
  restart_requested = true;
  // Runs the exit hooks before it returns, so exiting then tells whether they agreed. If the
  // application was already ending, the call does nothing and the request turns that exit into a
  // restart.
  request_exit(restart_code);
  if (exiting) return {};
  // Cleared after a refusal, or the next ordinary exit would start the program again.
  restart_requested = false;
  return std::unexpected("restart_failed");
}

void App::Impl::relaunch() {
  // The bus name and the download-register lock go with this process image;
  // dropping the bus connection first lets the new image become primary.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app))) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until execv. All
  // original arguments are used, including those kept from GApplication.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The file, not this process's image: after an update it holds the new program.
  execv(executable.c_str(), argv.data());
  std::fprintf(stderr, "[WARN] Nie udało się ponownie uruchomić aplikacji Velun: %s\n", std::strerror(errno));
}

// ---------------------------------------------------------------- App

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }
App::~App() = default;

// Returns 101 when registration, start-up or the relaunch fails, GApplication's status when
// another instance took the launch over, and otherwise the code given to end_loop. The dump
// protection comes first, before any hook or page can bring secrets into memory.
int App::run(int argc, char** argv, const std::string& url_scheme, RunEventHook run_event) {
  keep_out_of_dumps();
  mark_main_thread();
  // An installed update becomes "current" of the install layout, so a
  // restart starts that link's program, not the folder running now.
  impl_->executable = detail::updater::restart_program(own_executable()).string();
  impl_->run_event = std::move(run_event);
  impl_->url_scheme = url_scheme;
  // Only the program path and links of our own scheme reach GApplication:
  // no other argument is read, and none can select GApplication's options.
  std::vector<char*> forwarded;
  // With the scheme "abc", the arguments "prog", "--x" and "abc:open" are all kept for a restart,
  // but only the first and the third are forwarded.
  for (int i = 0; i < argc; ++i) {
    impl_->args.emplace_back(argv[i]);
    if (i == 0 || has_scheme(argv[i], url_scheme)) forwarded.push_back(argv[i]);
  }
  // This flag makes GApplication turn the forwarded links into the "open" signal instead of
  // rejecting them.
  impl_->gtk_app = gtk_application_new(impl_->context.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  // The desktop session's end reaches the application as "query-end".
  g_object_set(impl_->gtk_app, "register-session", TRUE, nullptr);
  g_signal_connect(impl_->gtk_app, "query-end", G_CALLBACK(on_query_end), impl_.get());
  // An exception must not pass through GLib's C frames. Start-up has its own catch, because a
  // failure there has to end the program.
  g_signal_connect(impl_->gtk_app, "startup", G_CALLBACK(+[](GApplication*, gpointer d) {
                     auto* impl = static_cast<Impl*>(d);
                     try {
                       impl->on_startup();
                     } catch (const std::exception& e) {
                       impl->fail_startup(std::string("Failed to setup app: ") + e.what());
                     }
                   }),
                   impl_.get());
  g_signal_connect(impl_->gtk_app, "activate", G_CALLBACK(+[](GApplication*, gpointer d) {
                     guarded("activating the application", [&] { static_cast<Impl*>(d)->on_activate(); });
                   }),
                   impl_.get());
  g_signal_connect(impl_->gtk_app, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer d) {
                     guarded("opening a link", [&] { static_cast<Impl*>(d)->on_open(files, n); });
                   }),
                   impl_.get());
  // The toolkit starts while the application registers: name the program
  // first, as running it would.
  if (!g_get_prgname() && !forwarded.empty()) {
    gchar* name = g_path_get_basename(forwarded.front());
    g_set_prgname(name);
    g_free(name);
  }
  // Registering on the session bus decides whether this is the first
  // instance; a bus that refuses the name ends the start like any other
  // failed set-up. (Without a session bus at all the application runs on
  // its own.)
  GError* error = nullptr;
  // For a first instance "startup" is emitted inside this call, so on_startup has already run when
  // it returns.
  if (!g_application_register(G_APPLICATION(impl_->gtk_app), nullptr, &error)) {
    std::fprintf(stderr, "Failed to setup app: %s\n",
                 error ? error->message : "the session bus refused the application");
    if (error) g_error_free(error);
    return 101;
  }
  const int status = g_application_run(G_APPLICATION(impl_->gtk_app), static_cast<int>(forwarded.size()),
                                       forwarded.data());
  // Tested before started, which is false after a failed start too and would otherwise look like a
  // handover.
  if (impl_->failed) return 101;
  if (!impl_->started) return status;  // handed over to the running instance
  if (impl_->restart_requested) {
    // Runs after the main loop but before ~Impl; a successful execv replaces the process, so no
    // destructor runs.
    impl_->relaunch();
    return 101;  // the program could not be started again
  }
  return impl_->exit_code;
}

States& App::states() { return *impl_->parts.states; }
Runtime& App::runtime() { return *impl_->runtime; }

// The bridge exists only once start-up has made it; until then this gives null and the two emit
// calls give false.
std::shared_ptr<Channel> App::channel(const Caller& caller, std::uint64_t id) {
  return impl_->bridge ? impl_->bridge->channel(caller, id) : nullptr;
}
bool App::emit(const std::string& event, const std::string& json_payload) {
  return impl_->bridge && impl_->bridge->emit(event, json_payload);
}
bool App::emit_to(const std::string& label, const std::string& event, const std::string& json_payload) {
  return impl_->bridge && impl_->bridge->emit_to(label, event, json_payload);
}
std::expected<std::filesystem::path, std::string> App::data_dir() { return paths::data_dir(impl_->context.identifier); }
std::expected<std::filesystem::path, std::string> App::cache_dir() { return paths::cache_dir(impl_->context.identifier); }

// Null for an unknown label. The caller shares ownership, so the object may outlive its widgets
// and its map entry.
std::shared_ptr<Window> App::window(const std::string& label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second;
}

// A request and not an order: hooks may prevent it, and the call then returns with the application
// still running.
void App::exit(int code) { impl_->request_exit(code); }

// The result is dropped, so a refused restart simply leaves the application running.
void App::restart() { (void)impl_->restart(); }

// The first handler stays: a second one gets an error and does not replace it.
std::expected<void, std::string> App::install_termination(TerminationHandler handler) {
  if (impl_->termination) return std::unexpected(std::string("the termination handler is already installed"));
  impl_->termination = std::move(handler);
  return {};
}

// The answer is posted to the main thread, because answer_termination changes the GTK application
// and may end its loop.
void App::reply_termination(bool accept, int code) {
  Impl* impl = impl_.get();
  post_main([impl, accept, code] { impl->answer_termination(accept, code); });
}

const Context& App::context() const { return impl_->context; }

}  // namespace velun_shell
