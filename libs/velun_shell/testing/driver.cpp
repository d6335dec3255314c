/*
 * Answers test requests on the GTK main loop. install_driver hooks the run events, and the Ready
 * event starts asynchronous reads of standard input; a line goes through handle, which answers
 * through report, and then the next read is queued. Requests are thus taken up in order, but an
 * eval answers later from its own callback, so answers are matched by id. The last part replaces
 * the shell's dialogs, so that choosers can answer from a file and printing can go straight to a
 * PDF, with the rest passed on to GTK.
 */
#include "velun_shell_testing/driver.hpp"

#include <gdk/gdkx.h>
#include <gio/gunixinputstream.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "velun_shell/testing_access.hpp"

namespace velun_shell::testing {
namespace {

using nlohmann::json;

// GTK getters return null for an unset label or title, and a std::string must not be built from
// null.
std::string or_empty(const char* text) { return text ? text : ""; }

void report(const json& line) {
  // The replace handler swaps invalid UTF-8 for a replacement character where dump would otherwise
  // throw. Indent -1 keeps the JSON on one line, and line breaks inside strings are escaped, so
  // one report is one line.
  std::printf("VELUN_TEST %s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  // Standard output is block buffered when it is a pipe; without the flush a waiting test would
  // not see the line.
  std::fflush(stdout);
}

struct Driver {
  // Set at Ready before the first read is queued; handle relies on it.
  AppHandle* app = nullptr;
  std::map<std::string, Query> queries;
  GDataInputStream* input = nullptr;

  void start_reading() {
    // FALSE keeps descriptor 0 open when the stream is closed.
    input = g_data_input_stream_new(g_unix_input_stream_new(0, FALSE));
    read_next();
  }

  // Queues a single read, whose callback queues the next one. The callback gets a raw pointer, so
  // the Driver must outlive the pending read; the run event hook from install_driver shares its
  // ownership.
  void read_next() {
    g_data_input_stream_read_line_async(
        input, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Driver*>(data);
          gsize length = 0;
          gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
          // Null also stands for a read error. Either way no further read is queued and the
          // application keeps running.
          if (!line) return;  // end of input: the test stopped talking
          // The caller is GLib's C code, which an exception must not cross. Catching here also
          // lets the line be freed and the next read be queued. This error carries no id.
          try {
            self->handle(std::string(line, length));
          } catch (const std::exception& e) {
            report({{"ok", false}, {"error", std::string("the request failed: ") + e.what()}});
          }
          g_free(line);
          self->read_next();
        },
        this);
  }

  // One request. Nothing a line holds ends the application: a malformed
  // or ill-typed request is answered with an error.
  void handle(const std::string& line) {
    // With false as the last argument a malformed line gives a discarded value instead of an
    // exception. That value is not an object either, so both cases share the answer below.
    json request = json::parse(line, nullptr, false);
    if (!request.is_object()) {
      report({{"ok", false}, {"error", "not a JSON object"}});
      return;
    }
    // Echoed back as it came, whatever its JSON type; null when the request has none.
    const json id = request.value("id", json());
    auto answer = [&](bool ok, json value) {
      report({{"id", id}, {"ok", ok}, {ok ? "value" : "error", std::move(value)}});
    };
    // Gives nullopt both for a missing key and for a value that is not a string, so callers need
    // one test only.
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = request.find(key);
      if (it == request.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    // The first key found in the order of these tests decides: a line with both "eval" and "exit"
    // is evaluated and does not exit.
    if (request.contains("eval")) {
      auto body = text("eval");
      if (!body) return answer(false, "eval takes a text");
      return evaluate(id, *body);
    }
    if (request.contains("window")) {
      auto label = text("window");
      auto window = label ? app->window(*label) : nullptr;
      if (!window) return answer(false, "window not found");
      return answer(true, window_report(*window));
    }
    if (request.contains("query")) {
      auto name = text("query");
      auto it = name ? queries.find(*name) : queries.end();
      if (it == queries.end()) return answer(false, "unknown query");
      // The query returns JSON text; parsing it nests the value in the answer instead of quoting
      // it as a string.
      return answer(true, json::parse(it->second(*app), nullptr, false));
    }
    if (request.contains("clipboard")) {
      auto copied = text("clipboard");
      if (!copied) return answer(false, "clipboard takes a text");
      // Text another application put on the desktop's clipboard.
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, copied->c_str(), static_cast<gint>(copied->size()));
      // Asks the clipboard manager, if one runs, to keep the text beyond the life of this process.
      gtk_clipboard_store(clipboard);
      return answer(true, nullptr);
    }
    if (request.contains("process")) return answer(true, process_report());
    if (request.contains("menu_bar")) {
      auto label = text("menu_bar");
      auto window = label ? app->window(*label) : nullptr;
      WebKitWebView* view = window ? detail::web_view_of(*window) : nullptr;
      if (!view) return answer(false, "window not found");
      return answer(true, menu_bar_report(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)))));
    }
    if (request.contains("dialogs")) return answer(true, dialogs_report());
    if (request.contains("exit")) {
      auto code = request["exit"];
      if (!code.is_number_integer()) return answer(false, "exit takes a whole number");
      // Answered before the exit call, since the process may be gone before a later line could be
      // written.
      answer(true, nullptr);
      app->exit(code.get<int>());
      return;
    }
    answer(false, "unknown request");
  }

  // Geometry and state of a window, its X window and where its web view
  // lies on the screen (for tests that act as another application would).
  static json window_report(Window& window) {
    const Geometry g = window.geometry();
    json report = {{"x", g.x},
                   {"y", g.y},
                   {"width", g.width},
                   {"height", g.height},
                   {"mapped", detail::is_mapped(window)},
                   {"visible", window.is_visible()},
                   {"focused", window.is_focused()}};
    WebKitWebView* view = detail::web_view_of(window);
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GdkWindow* surface = top ? gtk_widget_get_window(top) : nullptr;
    GdkWindow* view_surface = view ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
    // An X window id exists only under the X11 backend and once the widgets are realized.
    // Otherwise "xid" and "view" are left out of the report, not set to null.
    if (surface && GDK_IS_X11_WINDOW(surface) && view_surface) {
      gint x = 0, y = 0;
      gdk_window_get_origin(view_surface, &x, &y);
      GtkAllocation area;
      gtk_widget_get_allocation(GTK_WIDGET(view), &area);
      report["xid"] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(surface));
      report["view"] = {{"x", x + area.x}, {"y", y + area.y}, {"width", area.width}, {"height", area.height}};
    }
    return report;
  }

  // The texts, states and accelerators of a menu's items.
  static json menu_report(GtkWidget* menu) {
    json items = json::array();
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* it = children; it; it = it->next) {
      GtkWidget* child = GTK_WIDGET(it->data);
      // Tested first because a separator is itself a GtkMenuItem and would otherwise be listed as
      // an item with a label.
      if (GTK_IS_SEPARATOR_MENU_ITEM(child)) {
        items.push_back({{"separator", true}});
        continue;
      }
      if (!GTK_IS_MENU_ITEM(child)) continue;
      json item = {{"label", or_empty(gtk_menu_item_get_label(GTK_MENU_ITEM(child)))},
                   {"enabled", gtk_widget_get_sensitive(child) == TRUE}};
      // GTK offers no direct way from an item to its key: each closure leads to its accelerator
      // group, which is then searched for the key bound to that same closure. With several keys
      // the last one found is reported.
      GList* closures = gtk_widget_list_accel_closures(child);
      for (GList* c = closures; c; c = c->next) {
        auto* closure = static_cast<GClosure*>(c->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        GtkAccelKey* key = group ? gtk_accel_group_find(
                                       group, +[](GtkAccelKey*, GClosure* found, gpointer wanted) {
                                         return found == wanted ? TRUE : FALSE;
                                       },
                                       closure)
                                 : nullptr;
        if (!key) continue;
        gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
        item["accel"] = name;
        g_free(name);
      }
      // The list belongs to the caller, the closures in it do not.
      g_list_free(closures);
      // Recurses, so nested submenus appear as nested "items" arrays; an item without a submenu
      // has no such key.
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child))) item["items"] = menu_report(submenu);
      items.push_back(std::move(item));
    }
    g_list_free(children);
    return items;
  }

  // The menu bar above a window's page: its submenus with their items.
  static json menu_bar_report(GtkWindow* window) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    if (!box || !GTK_IS_CONTAINER(box)) return nullptr;
    // Stays null when the box holds no menu bar, which sets that case apart from an empty bar,
    // reported as an empty array.
    json bar = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* it = children; it; it = it->next) {
      if (GTK_IS_MENU_BAR(it->data)) bar = menu_report(GTK_WIDGET(it->data));
    }
    g_list_free(children);
    return bar;
  }

  // The buttons of a dialog with where they lie on the screen.
  static void collect_buttons(GtkWidget* widget, json& buttons) {
    if (GTK_IS_BUTTON(widget)) {
      GtkAllocation area;
      gtk_widget_get_allocation(widget, &area);
      gint x = 0, y = 0;
      GdkWindow* surface = gtk_widget_get_window(widget);
      // A button has no window of its own for drawing: the surface is its parent's and the
      // allocation is an offset within it. With the origin at 400, an offset of 20 and a width of
      // 80, the reported x is 400 + 20 + 40 = 460, the middle of the button.
      if (surface) gdk_window_get_origin(surface, &x, &y);
      GtkStyleContext* style = gtk_widget_get_style_context(widget);
      buttons.push_back({{"label", or_empty(gtk_button_get_label(GTK_BUTTON(widget)))},
                         {"x", x + area.x + area.width / 2},
                         {"y", y + area.y + area.height / 2},
                         {"focused", gtk_widget_has_focus(widget) == TRUE},
                         {"default", gtk_widget_has_default(widget) == TRUE},
                         {"destructive", gtk_style_context_has_class(style, "destructive-action") == TRUE}});
      return;
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* it = children; it; it = it->next) collect_buttons(GTK_WIDGET(it->data), buttons);
    g_list_free(children);
  }

  // The dialogs on screen: their X window, texts, buttons and parent.
  static json dialogs_report() {
    json dialogs = json::array();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
      GtkWidget* widget = GTK_WIDGET(it->data);
      // The list of toplevels also holds ordinary windows and dialogs that exist but are hidden.
      if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
      json dialog = {{"title", or_empty(gtk_window_get_title(GTK_WINDOW(widget)))},
                     {"modal", gtk_window_get_modal(GTK_WINDOW(widget)) == TRUE},
                     {"transient", gtk_window_get_transient_for(GTK_WINDOW(widget)) != nullptr}};
      if (GTK_IS_MESSAGE_DIALOG(widget)) {
        gchar* primary = nullptr;
        gchar* secondary = nullptr;
        // These properties exist on message dialogs only, and g_object_get returns copies that
        // have to be freed.
        g_object_get(widget, "text", &primary, "secondary-text", &secondary, nullptr);
        dialog["text"] = primary ? primary : "";
        dialog["secondary"] = secondary ? secondary : "";
        g_free(primary);
        g_free(secondary);
      }
      GdkWindow* surface = gtk_widget_get_window(widget);
      if (surface && GDK_IS_X11_WINDOW(surface)) {
        dialog["xid"] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(surface));
      }
      json buttons = json::array();
      collect_buttons(widget, buttons);
      dialog["buttons"] = std::move(buttons);
      dialogs.push_back(std::move(dialog));
    }
    g_list_free(toplevels);
    return dialogs;
  }

  // What a crash would leave of the process.
  static json process_report() {
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    // The hard core limit is reported, not the soft one, since the process could raise the soft
    // limit up to it. An unlimited value shows as the largest 64-bit number.
    return {{"pid", getpid()},
            {"dumpable", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)},
            {"coreLimit", static_cast<std::uint64_t>(core.rlim_max)}};
  }

  // Starts the script and returns at once; the answer is reported when the function body,
  // including any promise it returns, has settled.
  void evaluate(const json& id, const std::string& body) {
    auto window = app->window("main");
    WebKitWebView* view = window ? detail::web_view_of(*window) : nullptr;
    if (!view) {
      report({{"id", id}, {"ok", false}, {"error", "window not found"}});
      return;
    }
    // The id goes to the heap because the callback runs after this call has returned. The
    // callback's unique_ptr frees it on both the failing and the successful path.
    auto* pending = new json(id);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<json> id(static_cast<json*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // A script that throws or a promise that is rejected ends here, with the message in
          // error.
          if (!value) {
            report({{"id", *id}, {"ok", false}, {"error", error ? error->message : "no result"}});
            if (error) g_error_free(error);
            return;
          }
          // undefined has no JSON form and is answered as null.
          gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          // This runs outside the catch in read_next, so the parse must be the kind that does not
          // throw.
          report({{"id", *id}, {"ok", true}, {"value", text ? json::parse(text, nullptr, false) : json()}});
          g_free(text);
          g_object_unref(value);
        },
        pending);
  }
};

const char* run_event_name(RunEvent::Kind kind) {
  // There is no default case, so a compiler can warn when a new kind lacks its name here.
  switch (kind) {
    case RunEvent::Kind::Ready: return "ready";
    case RunEvent::Kind::Reopen: return "reopen";
    case RunEvent::Kind::Opened: return "opened";
    case RunEvent::Kind::ExitRequested: return "exit-requested";
    case RunEvent::Kind::Exit: return "exit";
  }
  return "unknown";
}

}  // namespace

void install_driver(Builder& builder, std::map<std::string, Query> queries) {
  auto driver = std::make_shared<Driver>();
  driver->queries = std::move(queries);
  builder.observe_run_events([driver](AppHandle& app, RunEvent& event) {
    json line = {{"event", run_event_name(event.kind)}};
    if (event.kind == RunEvent::Kind::Opened) line["urls"] = event.urls;
    // The code is left out when the request to exit came without one.
    if (event.kind == RunEvent::Kind::ExitRequested && event.exit_code) line["code"] = *event.exit_code;
    // Written before reading starts, so the "ready" event comes ahead of the first answer.
    report(line);
    if (event.kind == RunEvent::Kind::Ready) {
      driver->app = &app;
      driver->start_reading();
    }
  });
  builder.on_page_load([](Window& window, const PageLoad& load) {
    report({{"event", "page-load"},
            {"window", window.label()},
            {"phase", load.phase == PageLoad::Phase::Started ? "started" : "finished"},
            {"url", load.url}});
  });
}


namespace {

// The GTK dialogs, with printing to a PDF file when print_pdf is given and
// the choosers answered from a file when answers_path is given.
class TestDialogs final : public detail::Dialogs {
 public:
  // An empty path switches off its replacement, and that kind of dialog then goes to GTK.
  TestDialogs(std::string print_pdf, std::string answers_path)
      : print_pdf_(std::move(print_pdf)), answers_path_(std::move(answers_path)), gtk_(detail::gtk_dialogs()) {}

  void message(GtkWindow* parent, const detail::MessageDialog& d, std::function<void(bool)> done) override {
    gtk_->message(parent, d, std::move(done));
  }
  void open(GtkWindow* parent, const detail::OpenDialog& d,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    if (answers_path_.empty()) return gtk_->open(parent, d, std::move(done));
    const json answer = next_answer();
    std::optional<std::vector<std::string>> chosen;
    // Only an array made up of strings is a choice; null or anything else leaves chosen unset,
    // which cancels. An empty array passes the test and counts as a choice of no paths.
    if (answer.is_array() && std::all_of(answer.begin(), answer.end(), [](const json& p) { return p.is_string(); })) {
      chosen = answer.get<std::vector<std::string>>();
    }
    // Reported before done runs, so this event precedes whatever the chosen paths set off.
    report({{"event", "open-dialog"}, {"title", d.title}, {"directory", d.directory}, {"answer", answer}});
    done(std::move(chosen));
  }
  void print(WebKitWebView* view, std::function<void(std::expected<void, std::string>)> done) override {
    if (print_pdf_.empty()) return gtk_->print(view, std::move(done));
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    GtkPrintSettings* settings = gtk_print_settings_new();
    // Selects GTK's own file printer, which writes to the output URI set below.
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The path must be absolute; g_filename_to_uri returns null for a relative one.
    gchar* uri = g_filename_to_uri(print_pdf_.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(operation, settings);
    // The operation keeps its own reference to the settings.
    g_object_unref(settings);
    detail::print_without_dialog(operation, [done = std::move(done)](std::expected<void, std::string> printed) {
      json line = {{"event", "printed"}, {"ok", printed.has_value()}};
      if (!printed) line["error"] = printed.error();
      report(line);
      done(std::move(printed));
    });
  }

 private:
  // Line number answered_ of the answers file, parsed; null when it is not there yet.
  json next_answer() {
    // Opened afresh for each chooser, so lines appended since the last one are seen.
    std::ifstream in(answers_path_);
    std::string line;
    for (std::size_t n = 0; n <= answered_; ++n) {
      if (!std::getline(in, line)) {
        line.clear();
        break;
      }
    }
    // Counts a chooser whose line was absent too: a line added for it afterwards is passed over,
    // which keeps the n-th chooser tied to line n.
    ++answered_;
    return line.empty() ? json() : json::parse(line, nullptr, false);
  }

  std::string print_pdf_;
  std::string answers_path_;
  std::size_t answered_ = 0;
  std::shared_ptr<detail::Dialogs> gtk_;
};

}  // namespace

void print_to_file(Builder& builder, const std::string& pdf_path) {
  builder.dialogs(std::make_shared<TestDialogs>(pdf_path, ""));
}

void answer_open_dialogs(Builder& builder, const std::string& answers_path, const std::string& print_pdf) {
  // The constructor takes the PDF path first, the reverse of this function; both are strings, so a
  // swap would still compile.
  builder.dialogs(std::make_shared<TestDialogs>(print_pdf, answers_path));
}
}  // namespace velun_shell::testing
