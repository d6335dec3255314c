// A small drag source for the drop tests, in a process of its own: a window
// at x,y that offers the given URIs as a text/uri-list when the pointer
// drags from it, as a file manager does. It prints one line per event, in
// the test flavour's report form ("VELUN_TEST " and JSON): {"ready"} once
// mapped, {"sent": [...]} when a destination took the list and
// {"ended": true} when the drag is over.
//
//   velun_drag_source X Y URI...
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

void report(const nlohmann::json& line) {
  std::printf("VELUN_TEST %s\n", line.dump().c_str());
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* uris = static_cast<std::vector<std::string>*>(data);
  std::vector<gchar*> list;
  for (auto& uri : *uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
  report({{"sent", *uris}});
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fputs("usage: velun_drag_source X Y URI...\n", stderr);
    return 2;
  }
  std::vector<std::string> uris(argv + 3, argv + argc);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkTargetEntry offered[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, offered, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-get", G_CALLBACK(on_data_get), &uris);
  g_signal_connect(window, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     report({{"ended", true}});
                   }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     report({{"ready", true}});
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
