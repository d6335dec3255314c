#include "extensions/window/window.hpp"

#include <nlohmann/json.hpp>

#include "extensions/command/command.hpp"
#include "window/window_impl.hpp"

namespace velun_shell::detail {

namespace {

constexpr char kPressKey[] = "velun-bridge-press";

struct Press {
  bool held = false;
  guint button = 0;
  gdouble x_root = 0;
  gdouble y_root = 0;
  guint32 time = 0;
};

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* press = static_cast<Press*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    *press = Press{true, event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* press = static_cast<Press*>(data);
  if (event->button == press->button) press->held = false;
  return FALSE;
}

void delete_press(gpointer data) { delete static_cast<Press*>(data); }

}  // namespace

void track_presses(WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), kPressKey)) return;
  auto* press = new Press{};
  g_object_set_data_full(G_OBJECT(view), kPressKey, press, delete_press);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), press);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), press);
}

std::expected<void, std::string> start_dragging(WebKitWebView* view) {
  auto* press = static_cast<Press*>(g_object_get_data(G_OBJECT(view), kPressKey));
  GtkWindow* window = window_of(GTK_WIDGET(view));
  if (!window) return std::unexpected("window_not_found");
  if (!press || !press->held) return std::unexpected("no_pointer_press");
  press->held = false;  // the window manager owns the press from here
  gtk_window_begin_move_drag(window, static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                             static_cast<gint>(press->y_root), press->time);
  return {};
}

void window_start_dragging(PluginContext&, PluginCall& call) {
  auto started = start_dragging(call.view);
  if (!started) return call.reply.reject_json(nlohmann::json(started.error()).dump());
  call.reply.resolve_json("null");
}

}  // namespace velun_shell::detail
