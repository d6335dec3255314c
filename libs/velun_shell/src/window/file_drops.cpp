#include "window/file_drops.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/guard.hpp"

namespace velun_shell::detail {
namespace {

constexpr const char* kUriList = "text/uri-list";

const char* type_name(FileDrop::Type type) {
  switch (type) {
    case FileDrop::Type::Enter: return "enter";
    case FileDrop::Type::Over: return "over";
    case FileDrop::Type::Drop: return "drop";
    case FileDrop::Type::Leave: return "leave";
  }
  return "leave";
}

// One drag over the window, from its first motion to its drop or leave.
struct DropState {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  FileDropSink sink;

  bool entered = false;                          // the drag's data was asked for
  std::optional<std::vector<std::string>> paths;  // once the data arrived
  bool dropping = false;                         // dropped before the data arrived
  double x = 0;                                  // last position, physical pixels of the view
  double y = 0;
  guint leave_source = 0;  // a leave waiting to see whether a drop follows

  void send(FileDrop::Type type) {
    FileDrop drop{type, x, y, {}};
    if (type != FileDrop::Type::Leave && paths) drop.paths = *paths;
    guarded("a file drop", [&] { sink(drop); });
  }

  void at(gint window_x, gint window_y) {
    gint view_x = window_x;
    gint view_y = window_y;
    gtk_widget_translate_coordinates(GTK_WIDGET(window), GTK_WIDGET(view), window_x, window_y, &view_x, &view_y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    x = static_cast<double>(view_x) * scale;
    y = static_cast<double>(view_y) * scale;
  }

  void reset() {
    entered = false;
    paths.reset();
    dropping = false;
  }
};

bool from_this_application(GdkDragContext* context) { return gtk_drag_get_source_widget(context) != nullptr; }

GdkDragAction accepted(const DropState& state) {
  return state.paths && !state.paths->empty() ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (from_this_application(context)) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  state->at(x, y);
  if (!state->entered) {
    GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
    if (target == GDK_NONE) return FALSE;
    state->entered = true;
    gtk_drag_get_data(widget, context, target, time);  // "enter" once the paths are known
    return TRUE;
  }
  gdk_drag_status(context, accepted(*state), time);
  if (state->paths && !state->paths->empty()) state->send(FileDrop::Type::Over);
  return TRUE;
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                      guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  const bool first = !state->paths;
  state->paths = local_paths(uris);
  if (state->dropping) {
    const bool files = !state->paths->empty();
    if (files) state->send(FileDrop::Type::Drop);
    gtk_drag_finish(context, files, FALSE, time);
    state->reset();
    return;
  }
  gdk_drag_status(context, accepted(*state), time);
  if (first && !state->paths->empty()) state->send(FileDrop::Type::Enter);
}

gboolean send_pending_leave(gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->leave_source = 0;
  const bool had_files = state->paths && !state->paths->empty();
  state->reset();
  if (had_files) state->send(FileDrop::Type::Leave);
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (from_this_application(context) || !state->entered) return;
  // GTK tells of a leave also just before a drop: wait one turn to see which.
  if (!state->leave_source) state->leave_source = g_idle_add(send_pending_leave, state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (from_this_application(context)) return FALSE;
  if (state->leave_source) {
    g_source_remove(state->leave_source);
    state->leave_source = 0;
  }
  state->at(x, y);
  if (state->paths) {
    const bool files = !state->paths->empty();
    if (files) state->send(FileDrop::Type::Drop);
    gtk_drag_finish(context, files, FALSE, time);
    state->reset();
    return TRUE;
  }
  GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (target == GDK_NONE) {
    state->reset();
    return FALSE;
  }
  state->dropping = true;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void free_state(gpointer data, GClosure*) {
  auto* state = static_cast<DropState*>(data);
  if (state->leave_source) g_source_remove(state->leave_source);
  delete state;
}

}  // namespace

std::string file_drop_json(const FileDrop& drop) {
  nlohmann::json payload{{"type", type_name(drop.type)},
                         {"position", {{"x", drop.x}, {"y", drop.y}}},
                         {"paths", drop.paths}};
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path) paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

void accept_file_drops(GtkWindow* window, WebKitWebView* view, FileDropSink sink) {
  // The web view would load what is dropped on it when its page does not
  // take the drop; the window takes file drops in its place.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>(kUriList), GTK_TARGET_OTHER_APP, 0}};
  gtk_drag_dest_set(GTK_WIDGET(window), static_cast<GtkDestDefaults>(0), targets, G_N_ELEMENTS(targets),
                    GDK_ACTION_COPY);
  auto* state = new DropState;
  state->window = window;
  state->view = view;
  state->sink = std::move(sink);
  GtkWidget* widget = GTK_WIDGET(window);
  // The state lives as long as the first handler; the others share it.
  g_signal_connect_data(widget, "drag-motion", G_CALLBACK(on_motion), state, free_state, GConnectFlags{});
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data_received), state);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
}

}  // namespace velun_shell::detail
