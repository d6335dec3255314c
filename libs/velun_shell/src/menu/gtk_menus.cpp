#include "menu/gtk_menus.hpp"

#include <deque>

#include "app/guard.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_shell::detail {
namespace {

constexpr const char* bar_key = "velun-menu-bar";
constexpr const char* accel_key = "velun-accel-group";
constexpr const char* routing_key = "velun-key-routing";

// Shows a model item's text and enabled state on its widget; lives as long
// as the widget. A change made off the main thread is shown from there.
class ItemView final : public MenuItem::View, public std::enable_shared_from_this<ItemView> {
 public:
  explicit ItemView(GtkWidget* widget) : widget_(widget) {}
  void changed(const MenuItem& item) override {
    if (on_main_thread()) return show(item.text(), item.enabled());
    post_main([view = weak_from_this(), text = item.text(), enabled = item.enabled()] {
      if (auto alive = view.lock()) alive->show(text, enabled);
    });
  }

 private:
  void show(const std::string& text, bool enabled) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str());
    gtk_widget_set_sensitive(widget_, enabled ? TRUE : FALSE);
  }
  GtkWidget* widget_;
};

void attach_view(GtkWidget* widget, const std::shared_ptr<MenuItem>& item) {
  auto* view = new std::shared_ptr<ItemView>(std::make_shared<ItemView>(widget));
  g_object_set_data_full(
      G_OBJECT(widget), "velun-item-view", view,
      +[](gpointer data) { delete static_cast<std::shared_ptr<ItemView>*>(data); });
  item->attach(*view);
}

// What a chosen item does.
struct Action {
  std::shared_ptr<MenuItem> item;
  MenuTarget target;
};

void run_standard(StandardItem role, const MenuTarget& target) {
  const char* editing = nullptr;
  switch (role) {
    case StandardItem::Hide:
    case StandardItem::Minimize:
      if (target.window) gtk_window_iconify(target.window);
      return;
    case StandardItem::CloseWindow:
      if (target.window) gtk_window_close(target.window);
      return;
    case StandardItem::Undo:
      editing = "Undo";
      break;
    case StandardItem::Redo:
      editing = "Redo";
      break;
    case StandardItem::Cut:
      editing = WEBKIT_EDITING_COMMAND_CUT;
      break;
    case StandardItem::Copy:
      editing = WEBKIT_EDITING_COMMAND_COPY;
      break;
    case StandardItem::Paste:
      editing = WEBKIT_EDITING_COMMAND_PASTE;
      break;
    case StandardItem::SelectAll:
      editing = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      break;
    case StandardItem::HideOthers:
    case StandardItem::ShowAll:
      return;
  }
  if (target.view && editing) webkit_web_view_execute_editing_command(target.view, editing);
}

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* action = static_cast<const Action*>(data);
  guarded("a menu item", [&] {
    if (action->item->kind() == MenuItem::Kind::Standard) {
      run_standard(action->item->role(), action->target);
    } else if (action->target.activated) {
      action->target.activated(action->item->id());
    }
  });
}

// The accelerator a standard item carries on this desktop.
std::optional<Accelerator> standard_accelerator(StandardItem role) {
  switch (role) {
    case StandardItem::Undo:
      return Accelerator{true, false, false, "z"};
    case StandardItem::Redo:
      return Accelerator{true, true, false, "z"};
    case StandardItem::Cut:
      return Accelerator{true, false, false, "x"};
    case StandardItem::Copy:
      return Accelerator{true, false, false, "c"};
    case StandardItem::Paste:
      return Accelerator{true, false, false, "v"};
    case StandardItem::SelectAll:
      return Accelerator{true, false, false, "a"};
    case StandardItem::Minimize:
      return Accelerator{true, false, false, "m"};
    case StandardItem::CloseWindow:
      return Accelerator{true, false, false, "w"};
    default:
      return std::nullopt;
  }
}

void add_accelerator(GtkWidget* widget, const Accelerator& accelerator, GtkAccelGroup* group) {
  const guint key = gdk_keyval_from_name(accelerator.key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return;  // a key this desktop does not know: no accelerator
  int modifiers = 0;
  if (accelerator.primary) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.alt) modifiers |= GDK_MOD1_MASK;
  gtk_widget_add_accelerator(widget, "activate", group, key, static_cast<GdkModifierType>(modifiers),
                             GTK_ACCEL_VISIBLE);
}

// The widget of one item, or null for an item this desktop does not show.
GtkWidget* new_item(const std::shared_ptr<MenuItem>& item, const MenuTarget& target, GtkAccelGroup* group) {
  if (item->kind() == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  if (item->kind() == MenuItem::Kind::Standard &&
      (item->role() == StandardItem::HideOthers || item->role() == StandardItem::ShowAll)) {
    return nullptr;
  }
  GtkWidget* widget = gtk_menu_item_new_with_label(item->text().c_str());
  gtk_widget_set_sensitive(widget, item->enabled() ? TRUE : FALSE);
  attach_view(widget, item);
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(on_activate), new Action{item, target},
      +[](gpointer data, GClosure*) { delete static_cast<Action*>(data); }, GConnectFlags{});
  if (group) {
    const auto accelerator =
        item->kind() == MenuItem::Kind::Standard ? standard_accelerator(item->role()) : item->accelerator();
    if (accelerator) add_accelerator(widget, *accelerator, group);
  }
  return widget;
}

GtkWidget* new_menu(const std::vector<std::shared_ptr<MenuItem>>& items, const MenuTarget& target,
                    GtkAccelGroup* group) {
  GtkWidget* menu = gtk_menu_new();
  if (group) gtk_menu_set_accel_group(GTK_MENU(menu), group);
  for (const auto& item : items) {
    if (GtkWidget* widget = new_item(item, target, group)) gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  return menu;
}

// The key routing of one window: the key presses handed to the web view
// whose answer has not come back yet.
struct KeyRouting {
  WebKitWebView* view = nullptr;
  struct Key {
    guint32 time;
    guint keyval;
    guint16 code;
    guint state;
  };
  std::deque<Key> sent;

  static Key of(const GdkEventKey* event) {
    return {event->time, event->keyval, event->hardware_keycode, event->state};
  }
  // True when the page has handed this press back unhandled.
  bool returned(const GdkEventKey* event) {
    const Key key = of(event);
    for (auto it = sent.begin(); it != sent.end(); ++it) {
      if (it->time == key.time && it->keyval == key.keyval && it->code == key.code && it->state == key.state) {
        sent.erase(it);
        return true;
      }
    }
    return false;
  }
  void remember(const GdkEventKey* event) {
    sent.push_back(of(event));
    // The page answers every key; a few kept at most guard against one
    // that never comes back.
    while (sent.size() > 64) sent.pop_front();
  }
};

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* routing = static_cast<KeyRouting*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_get_focus(window) != GTK_WIDGET(routing->view)) return FALSE;  // the toolkit's own order
  if (routing->returned(event)) {
    // Unhandled by the page: now the menu's accelerators may act. The web
    // view still receives the press it asked to have forwarded, so that it
    // forwards none of the next ones by mistake.
    gtk_window_activate_key(window, event);
    gtk_window_propagate_key_event(window, event);
    return TRUE;
  }
  // WebKit answers every press it receives: handled, or handed back to the
  // window through the toolkit's event loop.
  routing->remember(event);
  gtk_window_propagate_key_event(window, event);
  return TRUE;
}

}  // namespace

void install_menu_bar(GtkWindow* window, const MenuBar& bar, const MenuTarget& target) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!box || !GTK_IS_BOX(box)) return;
  if (auto* old_group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), accel_key))) {
    gtk_window_remove_accel_group(window, old_group);
  }
  if (auto* old_bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), bar_key))) {
    gtk_widget_destroy(old_bar);
  }
  GtkAccelGroup* group = gtk_accel_group_new();
  gtk_window_add_accel_group(window, group);
  g_object_set_data_full(G_OBJECT(window), accel_key, group, g_object_unref);

  GtkWidget* menu_bar = gtk_menu_bar_new();
  for (const auto& submenu : bar) {
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    if (!submenu.id.empty()) gtk_widget_set_name(title, submenu.id.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), new_menu(submenu.items, target, group));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), title);
  }
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), menu_bar, 0);
  gtk_widget_show_all(menu_bar);
  g_object_set_data(G_OBJECT(window), bar_key, menu_bar);
}

GtkWidget* new_popup_menu(const std::vector<std::shared_ptr<MenuItem>>& items, const MenuTarget& target) {
  GtkWidget* menu = new_menu(items, target, nullptr);
  gtk_widget_show_all(menu);
  return menu;
}

void route_keys_to_page_first(GtkWindow* window, WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(window), routing_key)) return;
  auto* routing = new KeyRouting{view, {}};
  g_object_set_data_full(
      G_OBJECT(window), routing_key, routing, +[](gpointer data) { delete static_cast<KeyRouting*>(data); });
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), routing);
}

}  // namespace velun_shell::detail
