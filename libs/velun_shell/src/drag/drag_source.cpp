// The drag source behind DragBackend: a GTK drag begun from an invisible
// widget of the window's screen (so that the web view's own drag handling
// never sees it), offering direct save for one file and a URI list always.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/drag.hpp"
#include "velun_shell/runtime.hpp"
#include "window/window_impl.hpp"

namespace velun_shell {
namespace {

constexpr guint kDirectSave = 1;
constexpr guint kUriList = 2;
constexpr int kIconSize = 48;
constexpr int kPileShift = 3;  // points between stacked icons, five deep
constexpr const char* kStagingFolder = "drag-staging";

GdkAtom direct_save_atom() { return gdk_atom_intern_static_string("XdndDirectSave0"); }
GdkAtom text_plain_atom() { return gdk_atom_intern_static_string("text/plain"); }

template <class T>
struct GFree {
  void operator()(T* pointer) const { g_free(pointer); }
};
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Text = std::unique_ptr<gchar, GFree<gchar>>;

// The staging folders that drags still write into or wait on; main thread
// only. A sweep leaves them alone.
using FoldersInUse = std::set<std::filesystem::path>;

// Removes staging folders of earlier drags, except those in use; a failure
// is only reported.
void sweep_staging(const std::filesystem::path& root, const FoldersInUse& in_use) {
  std::error_code error;
  std::filesystem::directory_iterator entries(root, error);
  if (error == std::errc::no_such_file_or_directory) return;
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (in_use.contains(entries->path())) continue;
    std::error_code removed;
    std::filesystem::remove_all(entries->path(), removed);
    if (removed) error = removed;
  }
  if (!error && in_use.empty()) std::filesystem::remove(root, error);
  if (error) std::fprintf(stderr, "Nie udało się usunąć folderu przeciągania: %s\n", error.message().c_str());
}

// The icon of the content type a name suggests, at the drag's icon size.
GdkPixbuf* type_icon(const std::string& name, std::map<std::string, GdkPixbuf*>& cache) {
  gboolean uncertain = FALSE;
  Text type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  if (!type) return nullptr;
  if (const auto found = cache.find(type.get()); found != cache.end()) return found->second;
  std::unique_ptr<GIcon, Unref> icon(g_content_type_get_icon(type.get()));
  GdkPixbuf* pixbuf = nullptr;
  if (icon) {
    std::unique_ptr<GtkIconInfo, Unref> info(gtk_icon_theme_lookup_by_gicon(
        gtk_icon_theme_get_default(), icon.get(), kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE));
    if (info) pixbuf = gtk_icon_info_load_icon(info.get(), nullptr);
  }
  cache.emplace(type.get(), pixbuf);
  return pixbuf;
}

// One icon per file, stacked with the offsets 0, 3, 6, 9, 12 in turn.
void set_pile_icon(GdkDragContext* context, const std::vector<DragFile>& files) {
  std::map<std::string, GdkPixbuf*> cache;
  cairo_surface_t* pile =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize + 4 * kPileShift, kIconSize);
  cairo_t* cr = cairo_create(pile);
  bool drawn = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    GdkPixbuf* icon = type_icon(files[i].name, cache);
    if (!icon) continue;
    gdk_cairo_set_source_pixbuf(cr, icon, static_cast<double>(kPileShift * (i % 5)), 0);
    cairo_paint(cr);
    drawn = true;
  }
  cairo_destroy(cr);
  for (auto& [type, icon] : cache) {
    if (icon) g_object_unref(icon);
  }
  if (drawn) {
    cairo_surface_set_device_offset(pile, -kIconSize / 2.0, -kIconSize / 2.0);
    gtk_drag_set_icon_surface(context, pile);
  } else {
    gtk_drag_set_icon_default(context);
  }
  cairo_surface_destroy(pile);
}

class GtkDragBackend;

// One drag; lives from its start until the drag has ended and every write of
// its file list has finished or was cancelled (the writes' completions own
// it too). Main thread only.
struct Session : std::enable_shared_from_this<Session> {
  GtkDragBackend* backend = nullptr;  // told of the end, from the end's signal only
  std::shared_ptr<FoldersInUse> in_use;
  std::vector<DragFile> files;
  std::function<void()> ended_undelivered;
  GtkWidget* source = nullptr;
  std::filesystem::path staging_root;
  bool direct_saved_once = false;  // a direct-save write was queued
  std::optional<guchar> direct_saved;  // the answer given to a direct save
  // The file list: its folder, each file's URI once written, the writes
  // still running, and the list answered (none until every write ended).
  std::filesystem::path folder;
  std::vector<std::optional<std::string>> written;
  std::size_t pending = 0;
  GMainLoop* waiting = nullptr;  // the list's wait, while it runs
  std::optional<std::vector<std::string>> staged;
  bool ended = false;
  bool delivered = false;

  void file_written(std::size_t index, std::optional<std::string> uri);
  void end(bool dropped);

 private:
  void settle(std::size_t index);
  void release_folder();
};

// A staged file's write ended: its URI is kept for the list; once the drag
// has ended, the copy is settled at once.
void Session::file_written(std::size_t index, std::optional<std::string> uri) {
  written[index] = std::move(uri);
  --pending;
  if (pending == 0 && waiting) g_main_loop_quit(waiting);
  if (!ended) return;
  settle(index);
  if (pending == 0) release_folder();
}

// Tells a written copy whether the destination took it.
void Session::settle(std::size_t index) {
  if (written[index] && files[index].settled) files[index].settled(delivered);
}

// The folder is no longer written into: an undelivered one goes now, a
// delivered one stays for the destination to copy from until a later sweep.
void Session::release_folder() {
  if (folder.empty()) return;
  if (!delivered) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) std::fprintf(stderr, "Nie udało się usunąć folderu przeciągania: %s\n", error.message().c_str());
  }
  in_use->erase(folder);
}

// The drag ended, dropped (the destination reported success) or not: what
// the destination got decides what the page is told.
void Session::end(bool dropped) {
  ended = true;
  const bool listed = staged && !staged->empty();
  delivered = dropped && listed;
  if (!direct_saved_once && !delivered && ended_undelivered) ended_undelivered();
  if (folder.empty()) return;
  if (pending > 0) {
    // No destination waits for these any more.
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!written[i] && files[i].cancel) files[i].cancel();
    }
    if (waiting) g_main_loop_quit(waiting);
  }
  for (std::size_t i = 0; i < files.size(); ++i) settle(i);
  if (pending == 0) release_folder();
}

class GtkDragBackend final : public DragBackend {
 public:
  explicit GtkDragBackend(AppHandle& app) : app_(app) {
    if (auto cache = app_.cache_dir()) {
      staging_root_ = *cache / kStagingFolder;
      sweep_staging(staging_root_, *in_use_);
    }
  }

  std::expected<void, std::string> start(const std::string& window_label, std::vector<DragFile> files,
                                         std::function<void()> ended_undelivered) override;

  void ended(Session* session) {
    if (active_ && session == active_.get()) active_.reset();
  }

 private:
  AppHandle& app_;
  std::filesystem::path staging_root_;
  std::shared_ptr<FoldersInUse> in_use_ = std::make_shared<FoldersInUse>();
  std::shared_ptr<Session> active_;  // one drag at a time
};

Session* session_of(gpointer data) { return static_cast<Session*>(data); }

void on_begin(GtkWidget*, GdkDragContext* context, gpointer data) {
  Session* session = session_of(data);
  set_pile_icon(context, session->files);
  if (session->files.size() != 1) return;
  // The name the destination is offered; it answers with the file's URI.
  const std::string& name = session->files.front().name;
  gdk_property_change(gdk_drag_context_get_source_window(context), direct_save_atom(), text_plain_atom(), 8,
                      GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(name.data()),
                      static_cast<gint>(name.size()));
}

// The destination's file, from the URI it put on the source window: a local
// path, or "invalid_download_destination".
std::expected<std::string, std::string> direct_save_path(GdkDragContext* context) {
  guchar* data = nullptr;
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  const bool read = gdk_property_get(gdk_drag_context_get_source_window(context), direct_save_atom(),
                                     text_plain_atom(), 0, 4096, FALSE, &type, &format, &length, &data);
  std::unique_ptr<guchar, GFree<guchar>> owned(data);
  if (!read || format != 8 || length <= 0) return std::unexpected(std::string("invalid_download_destination"));
  const std::string uri(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  gchar* host = nullptr;
  Text path(g_filename_from_uri(uri.c_str(), &host, nullptr));
  Text owned_host(host);
  const bool local_host = !host || std::string_view(host) == "localhost";
  if (!path || !local_host) return std::unexpected(std::string("invalid_download_destination"));
  return std::string(path.get());
}

// Direct save: the write is queued and answered at once ("S"), as a
// download may outlast any destination's wait; the outcome reaches the page
// through the drag's channel.
// A destination may ask again; the file is written once.
void answer_direct_save(Session* session, GdkDragContext* context, GtkSelectionData* selection) {
  if (!session->direct_saved) {
    auto path = direct_save_path(context);
    session->direct_saved = path ? 'S' : 'E';
    session->direct_saved_once = true;
    session->files.front().write(std::move(path), false, [](std::expected<void, std::string>) {});
  }
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, &*session->direct_saved, 1);
}

// Writes every file into a fresh private folder and waits, with the main
// loop running (the page answers the writes' questions on it), until every
// write ended or the drag ended. The writes' completions own the session,
// so an end during the wait frees nothing that is still used.
void stage(const std::shared_ptr<Session>& session) {
  std::error_code error;
  std::filesystem::create_directories(session->staging_root, error);
  std::string pattern = (session->staging_root / "drag-XXXXXX").string();
  if (error || !g_mkdtemp_full(pattern.data(), 0700)) {
    std::fputs("Nie udało się przygotować folderu przeciągania.\n", stderr);
    session->staged.emplace();
    return;
  }
  session->folder = pattern;
  session->in_use->insert(session->folder);
  session->written.resize(session->files.size());
  session->pending = session->files.size();
  for (std::size_t i = 0; i < session->files.size(); ++i) {
    const std::string path = (session->folder / session->files[i].name).string();
    session->files[i].write(path, true, [session, i, path](std::expected<void, std::string> outcome) {
      post_main([session, i, path, ok = outcome.has_value()] {
        std::optional<std::string> uri;
        if (ok) {
          Text text(g_filename_to_uri(path.c_str(), nullptr, nullptr));
          if (text) uri = text.get();
        }
        session->file_written(i, std::move(uri));
      });
    });
  }
  if (session->pending > 0 && !session->ended) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    session->waiting = loop;
    g_main_loop_run(loop);
    session->waiting = nullptr;
    g_main_loop_unref(loop);
  }
  // A drag that ended during the wait gets no list: its copies are settled
  // as undelivered by the end.
  std::vector<std::string> uris;
  if (!session->ended) {
    for (auto& uri : session->written) {
      if (uri) uris.push_back(*uri);
    }
  }
  session->staged = std::move(uris);
}

// The file list; a request made while the list is still being written (a
// destination asking again from within the wait) gets an empty list.
void answer_uri_list(Session* session, GtkSelectionData* selection) {
  if (!session->staged && session->folder.empty()) stage(session->shared_from_this());
  std::vector<gchar*> uris;
  if (session->staged) {
    for (auto& uri : *session->staged) uris.push_back(uri.data());
  }
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

void on_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* selection, guint info, guint,
                 gpointer data) {
  Session* session = session_of(data);
  if (session->ended) return;
  if (info == kDirectSave && session->files.size() == 1) {
    answer_direct_save(session, context, selection);
  } else if (info == kUriList) {
    answer_uri_list(session, selection);
  }
}

void on_end(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  const std::shared_ptr<Session> session = session_of(data)->shared_from_this();
  if (session->files.size() == 1) gdk_property_delete(gdk_drag_context_get_source_window(context), direct_save_atom());
  g_signal_handlers_disconnect_by_data(widget, data);
  // The widget goes once the toolkit is done with the drag's signals.
  g_idle_add(
      [](gpointer source) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(source));
        g_object_unref(source);
        return G_SOURCE_REMOVE;
      },
      session->source);
  session->backend->ended(session.get());
  session->end(gdk_drag_drop_succeeded(context));
}

bool primary_button_down(GtkWidget* view) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* window = gtk_widget_get_window(view);
  if (!pointer || !window) return false;
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  gdk_device_get_state(pointer, window, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

std::expected<void, std::string> GtkDragBackend::start(const std::string& window_label, std::vector<DragFile> files,
                                                       std::function<void()> ended_undelivered) {
  const auto refused = [] { return std::unexpected(std::string("file_drag_start_failed")); };
  if (!on_main_thread() || active_ || files.empty()) return refused();
  auto window = std::dynamic_pointer_cast<detail::WindowImpl>(app_.window(window_label));
  GtkWidget* view = window && window->web_view() ? GTK_WIDGET(window->web_view()) : nullptr;
  if (!view || !gtk_widget_get_realized(view)) return refused();
  if (!primary_button_down(view)) return std::unexpected(std::string("drag_gesture_ended"));
  if (!staging_root_.empty()) sweep_staging(staging_root_, *in_use_);

  auto session = std::make_shared<Session>();
  session->backend = this;
  session->in_use = in_use_;
  session->files = std::move(files);
  session->ended_undelivered = std::move(ended_undelivered);
  session->staging_root = staging_root_;
  session->source = gtk_invisible_new_for_screen(gtk_widget_get_screen(view));
  g_object_ref_sink(session->source);
  gtk_widget_show(session->source);
  g_signal_connect(session->source, "drag-begin", G_CALLBACK(on_begin), session.get());
  g_signal_connect(session->source, "drag-data-get", G_CALLBACK(on_data_get), session.get());
  g_signal_connect(session->source, "drag-end", G_CALLBACK(on_end), session.get());

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (session->files.size() == 1) gtk_target_list_add(targets, direct_save_atom(), 0, kDirectSave);
  gtk_target_list_add_uri_targets(targets, kUriList);
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(session->source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (!context) {
    g_signal_handlers_disconnect_by_data(session->source, session.get());
    gtk_widget_destroy(session->source);
    g_object_unref(session->source);
    return refused();
  }
  active_ = std::move(session);
  return {};
}

}  // namespace

std::shared_ptr<DragBackend> make_drag_backend(AppHandle& app) { return std::make_shared<GtkDragBackend>(app); }

}  // namespace velun_shell
