/*
 * Runs the bridge without the full application: it makes a temporary home, a web context and a
 * Bridge, and serves pages from a map in memory. BridgeHarness::open sets all this up, add_view
 * then gives an index, and load, load_html and run take that index. WebKit answers asynchronously,
 * so these calls turn the main loop in wait_until until the answer or the timeout comes. The
 * destructor takes the parts down in order and removes the folder.
 */
#include "app/bridge_harness.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bridge/bridge.hpp"
#include "extensions/command/command.hpp"
#include "extensions/extensions.hpp"
#include "extensions/updater/updater.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_shell::detail {

namespace {

// Scripts fall under default-src, so inline scripts in a served page are blocked; connect-src adds
// ipc: to the page's own origin.
constexpr char kPagePolicy[] = "default-src 'self'; style-src 'self'; connect-src 'self' ipc:";

// Kept on the heap through a unique_ptr: the load signal holds its address, which must not move
// when the views vector grows.
struct HostedView {
  GtkWidget* window = nullptr;  // owns the view
  WebKitWebView* view = nullptr;
  bool loading = false;
};

// WebKit reports a finish after a failed load too, so a cleared flag means that the load ended,
// not that it succeeded.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<HostedView*>(data)->loading = false;
}

}  // namespace

struct BridgeHarness::Impl {
  HarnessOptions options;
  std::filesystem::path home;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<Bridge> bridge;
  std::vector<std::unique_ptr<HostedView>> views;

  // Finds the page by its exact path. A request has to be finished in either case, so an unknown
  // path gets a "not found" error instead of silence.
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto page = impl->options.pages.find(webkit_uri_scheme_request_get_path(request));
    if (page == impl->options.pages.end()) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GBytes* bytes = g_bytes_new(page->second.data(), page->second.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, page->second.size());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/html; charset=utf-8");
    soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
    // The response takes ownership of the headers, which is why they are not released below with
    // the other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A bad index throws std::out_of_range; -1 becomes a huge unsigned value and is caught the same
  // way.
  HostedView& view(int index) { return *views.at(static_cast<std::size_t>(index)); }
};

BridgeHarness::BridgeHarness() : impl_(std::make_unique<Impl>()) {}

// An early return destroys the half-built harness, so the destructor has to cope with a missing
// context and an empty home.
std::expected<std::unique_ptr<BridgeHarness>, std::string> BridgeHarness::open(HarnessOptions options) {
  std::unique_ptr<BridgeHarness> harness(new BridgeHarness());
  Impl& impl = *harness->impl_;
  impl.options = std::move(options);

  std::string pattern = (std::filesystem::temp_directory_path() / "velun-bridge-XXXXXX").string();
  // Replaces the six X in place, hence the writable string; afterwards pattern holds the real
  // folder name.
  if (!mkdtemp(pattern.data())) return std::unexpected("cannot create a temporary folder");
  impl.home = pattern;
  for (const char* name : {"data", "cache", "config"}) std::filesystem::create_directories(impl.home / name);
  // Set before GTK and WebKit start, because they look up their folders from the environment and
  // child processes inherit it. The change holds for the whole process and is not undone.
  setenv("HOME", impl.home.c_str(), 1);
  setenv("XDG_DATA_HOME", (impl.home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (impl.home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (impl.home / "config").c_str(), 1);
  // The web process's GPU shader cache would outlive the folder it is removed with.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("no display");
  mark_main_thread();

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (impl.home / "data").c_str(), "base-cache-directory", (impl.home / "cache").c_str(),
      nullptr);
  impl.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The scheme handler keeps the address of impl, which stays the same when the harness is
  // returned because Impl lives on the heap.
  webkit_web_context_register_uri_scheme(impl.context, "velun-app", Impl::serve, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velun-app");

  BridgeHost host;
  host.acl = impl.options.acl;
  host.handler = impl.options.handler;
  host.asset_origin = kOrigin;
  Restart restart;
  if (impl.options.restart) {
    // This restart only notes that it was asked for and reports success; the process goes on.
    // Without the option, an empty function is passed on.
    restart = [asked = impl.options.restart]() -> std::expected<void, std::string> {
      asked();
      return {};
    };
  }
  host.extensions = shell_extensions(impl.options.dialogs, std::move(restart));
  impl.bridge = std::make_unique<Bridge>(std::move(host));
  impl.bridge->install(impl.context);
  return harness;
}

BridgeHarness::~BridgeHarness() {
  // Views go before the bridge they are attached to and the context they were made with.
  for (auto& hosted : impl_->views) gtk_widget_destroy(hosted->window);
  impl_->views.clear();
  impl_->bridge.reset();
  if (impl_->context) g_object_unref(impl_->context);
  // Let the web processes notice the views are gone before their folders go.
  wait_until([] { return false; }, std::chrono::milliseconds(50));
  // Errors are swallowed, as a destructor must not throw. The home is empty when the temporary
  // folder was never made, and nothing is removed then.
  std::error_code ignored;
  if (!impl_->home.empty()) std::filesystem::remove_all(impl_->home, ignored);
}

Bridge& BridgeHarness::bridge() { return *impl_->bridge; }

// The index is the position in views, 0 for the first. It stays valid because views are removed
// only in the destructor.
int BridgeHarness::add_view(const std::string& label) {
  auto hosted = std::make_unique<HostedView>();
  hosted->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(hosted->window), 640, 480);
  hosted->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(impl_->context));
  gtk_container_add(GTK_CONTAINER(hosted->window), GTK_WIDGET(hosted->view));
  g_signal_connect(hosted->view, "load-changed", G_CALLBACK(on_load_changed), hosted.get());
  impl_->bridge->attach(hosted->view, label);
  gtk_widget_show_all(hosted->window);
  impl_->views.push_back(std::move(hosted));
  return static_cast<int>(impl_->views.size() - 1);
}

bool BridgeHarness::load(int view, const std::string& url, std::chrono::milliseconds timeout) {
  HostedView& hosted = impl_->view(view);
  // Set before the load is asked for, so that a finish from this load clears it. False from load
  // means that the time ran out.
  hosted.loading = true;
  webkit_web_view_load_uri(hosted.view, url.c_str());
  return wait_until([&] { return !hosted.loading; }, timeout);
}

// The text goes straight to the view and not through serve, so it comes without the policy header
// that served pages carry.
bool BridgeHarness::load_html(int view, const std::string& html, const std::string& base_uri,
                              std::chrono::milliseconds timeout) {
  HostedView& hosted = impl_->view(view);
  hosted.loading = true;
  webkit_web_view_load_html(hosted.view, html.c_str(), base_uri.c_str());
  return wait_until([&] { return !hosted.loading; }, timeout);
}

namespace {

struct Evaluation {
  bool done = false;
  std::expected<std::string, std::string> result = std::unexpected("timed out");
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    evaluation->result = std::unexpected(std::string(error->message));
    g_error_free(error);
  } else {
    // The result is JSON text: "return 1 + 1" gives 2, and a returned string keeps its quotes.
    // Undefined, or a value without a JSON form, becomes "null".
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    evaluation->result = std::string(json ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  evaluation->done = true;
}

gboolean on_timeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  // Removes the source, so wait_until must not remove it a second time.
  return G_SOURCE_REMOVE;
}

}  // namespace

// The body is that of an async function, so it needs a return to give a value and may await
// promises.
std::expected<std::string, std::string> BridgeHarness::run(int view, const std::string& body,
                                                           std::chrono::milliseconds timeout) {
  // The evaluation may finish after a timeout: keep its record alive until then.
  auto evaluation = std::make_shared<Evaluation>();
  // A second owner on the heap travels as user data and is deleted in the callback, so a late
  // answer still writes to a live record.
  auto* keep = new std::shared_ptr<Evaluation>(evaluation);
  webkit_web_view_call_async_javascript_function(
      impl_->view(view).view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* held = static_cast<std::shared_ptr<Evaluation>*>(data);
        on_evaluated(source, result, held->get());
        delete held;
      },
      keep);
  if (!wait_until([&] { return evaluation->done; }, timeout)) return std::unexpected("timed out");
  return evaluation->result;
}

bool BridgeHarness::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool timed_out = false;
  // The timer also wakes the loop, whose iteration blocks until something happens; without it a
  // silent page would hang the wait.
  guint source = g_timeout_add(static_cast<guint>(timeout.count()), on_timeout, &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that has not fired must go, since it would later write to timed_out after this frame
  // has ended.
  if (!timed_out) g_source_remove(source);
  // Asked once more, so a condition met just as the time ran out still counts as success.
  return done();
}

}  // namespace velun_shell::detail
