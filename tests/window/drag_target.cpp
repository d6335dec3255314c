// A small drop destination for the drag-out tests, in a process of its own:
// a window at x,y that accepts the X direct-save protocol
// ("XdndDirectSave0": it names the file it wants in folder, and asks the
// source to write it there) or, in "uris" mode, a list of file URIs whose
// files it copies into folder, as a file manager would. It prints one JSON
// line per event: {"ready"} once mapped, {"directSave": "S"|"E"|"F",
// "path"} and {"uris": [...]} on a drop, {"over": true} when a drag first
// moves over it, {"asked": true} once a list was asked for on a drop. A
// line "give-up" on its standard input makes it stop waiting for a list it
// asked for, as a destination does whose wait ran out: it ends the drop as
// failed, reports {"gaveUp": true} and ignores the list if it still comes.
//
//   velun_drag_target MODE FOLDER X Y     MODE: direct-save | uris
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Target {
  std::string mode;
  std::filesystem::path folder;
  std::string path;  // the direct-save file asked for
  bool over = false;  // a drag has been over the window
  GdkDragContext* waiting = nullptr;  // a drop whose list was asked for
  guint32 time = 0;
};

GdkAtom direct_save() { return gdk_atom_intern_static_string("XdndDirectSave0"); }
GdkAtom text_plain() { return gdk_atom_intern_static_string("text/plain"); }

void report(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

// Accepts the drag, and says so the first time, so that a test lets go
// only once the drag has reached this window.
gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  auto* target = static_cast<Target*>(data);
  if (!target->over) report({{"over", true}});
  target->over = true;
  return TRUE;
}

// Direct save: read the offered name, answer with the file's URI in our
// folder, then ask the source to write it.
gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* target = static_cast<Target*>(data);
  if (target->mode != "direct-save") {
    target->waiting = GDK_DRAG_CONTEXT(g_object_ref(context));
    target->time = time;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    report({{"asked", true}});
    return TRUE;
  }
  GdkWindow* source = gdk_drag_context_get_source_window(context);
  guchar* name = nullptr;
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  if (!gdk_property_get(source, direct_save(), text_plain(), 0, 4096, FALSE, &type, &format, &length, &name)) {
    report({{"directSave", nullptr}});
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  const std::string offered(reinterpret_cast<char*>(name), static_cast<std::size_t>(length));
  g_free(name);
  target->path = (target->folder / offered).string();
  gchar* uri = g_filename_to_uri(target->path.c_str(), nullptr, nullptr);
  gdk_property_change(source, direct_save(), text_plain(), 8, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(uri), static_cast<gint>(std::char_traits<char>::length(uri)));
  g_free(uri);
  gtk_drag_get_data(widget, context, direct_save(), time);
  return TRUE;
}

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                 gpointer data) {
  auto* target = static_cast<Target*>(data);
  if (target->mode == "direct-save") {
    const guchar* answer = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    const std::string code = length == 1 ? std::string(1, static_cast<char>(answer[0])) : "";
    report({{"directSave", code}, {"path", target->path}});
    gdk_property_delete(gdk_drag_context_get_source_window(context), direct_save());
    gtk_drag_finish(context, code == "S", FALSE, time);
    return;
  }
  if (context != target->waiting) return;  // given up on
  g_clear_object(&target->waiting);
  nlohmann::json uris = nlohmann::json::array();
  gchar** list = gtk_selection_data_get_uris(selection);
  for (gchar** uri = list; uri && *uri; ++uri) {
    uris.push_back(*uri);
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) {
      std::error_code error;
      std::filesystem::copy_file(path, target->folder / std::filesystem::path(path).filename(), error);
      g_free(path);
    }
  }
  g_strfreev(list);
  report({{"uris", uris}});
  gtk_drag_finish(context, TRUE, FALSE, time);
}

// Standard input: "give-up" ends a drop still waiting for its list.
gboolean on_command(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* target = static_cast<Target*>(data);
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
  const std::string command(line);
  g_free(line);
  if (command == "give-up\n" && target->waiting) {
    gtk_drag_finish(target->waiting, FALSE, FALSE, target->time);
    g_clear_object(&target->waiting);
    report({{"gaveUp", true}});
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    std::fputs("usage: velun_drag_target direct-save|uris FOLDER X Y\n", stderr);
    return 2;
  }
  Target target{argv[1], argv[2], {}};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
  GtkTargetEntry accepted[] = {
      {const_cast<gchar*>("XdndDirectSave0"), 0, 1},
      {const_cast<gchar*>("text/uri-list"), 0, 2},
  };
  gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), accepted, 2, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), &target);
  g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), &target);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_received), &target);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     report({{"ready", true}});
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* commands = g_io_channel_unix_new(0);
  g_io_add_watch(commands, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_command, &target);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
