/*
 * Puts a status icon with a GTK menu on the desktop through an app indicator. new_tray takes over
 * the menu, asks the session bus whether a host can show the icon, writes the image to the icon
 * folder, and only then makes the indicator, which finds the image there by name. If one of these
 * steps fails, the menu is destroyed and the caller gets the reason as text. On success the
 * returned tray holds one reference each to indicator and menu until it is destroyed. The bus
 * calls are synchronous, so the calling thread waits for them.
 */
#include "menu/tray.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

namespace velun_shell::detail {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
// Applies to each call by itself: the two calls in host_present can together wait 2 x 2000 ms, or
// 4 seconds.
constexpr int bus_timeout_ms = 2000;

// Takes over error, which may be null; the message is copied before the error that owns it is
// freed.
std::string take_message(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// A status notifier host is there to show the icon: the watcher owns its
// name on the session bus and reports a registered host.
std::expected<void, std::string> host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected(take_message(error, "no session bus"));
  // The bus itself is asked first, so that a missing watcher gets its own message instead of a
  // failed property call.
  GVariant* owned =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, &error);
  if (!owned) {
    g_object_unref(bus);
    return std::unexpected(take_message(error, "the session bus did not answer"));
  }
  // A gboolean and not a bool, because g_variant_get stores an int-sized value for "b".
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (!has_owner) {
    g_object_unref(bus);
    return std::unexpected(std::string("no status notifier watcher on the session bus"));
  }
  // error can be reused: it is still null, since each failure before this point has returned.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, watcher_name, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return std::unexpected(take_message(error, "the status notifier watcher did not answer"));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The property arrives inside a variant that could hold another type, so the type is checked
  // before the boolean is read. A value of another type counts as no host.
  const bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  if (!registered) return std::unexpected(std::string("no status notifier host is registered"));
  return {};
}

// Writes the icon as a PNG file through a temporary sibling.
std::expected<void, std::string> write_icon(const TrayConfig& config) {
  const int side = config.icon_size;
  // The pixbuf is given no buffer length, so the size has to be exact: a side of 22 needs 22 x 22
  // x 4 = 1936 bytes. The sign is tested first, before the cast to an unsigned type.
  if (side <= 0 || config.icon_rgba.size() != static_cast<std::size_t>(side) * side * 4) {
    return std::unexpected(std::string("the status icon's image has the wrong size"));
  }
  if (g_mkdir_with_parents(config.icon_folder.c_str(), 0700) != 0) {
    return std::unexpected("cannot create " + config.icon_folder.string());
  }
  const std::filesystem::path file = config.icon_folder / (config.icon_name + ".png");
  // In the same folder as the final file, so that the rename replaces the old icon in one step and
  // a reader does not meet a half-written PNG.
  const std::filesystem::path temporary = config.icon_folder / (config.icon_name + ".png.tmp");
  // The pixbuf borrows the bytes of config without copying them, and is released before this
  // function returns.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side,
                                               side * 4, nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    g_remove(temporary.c_str());
    return std::unexpected(take_message(error, "cannot write the status icon's image"));
  }
  if (g_rename(temporary.c_str(), file.c_str()) != 0) {
    g_remove(temporary.c_str());
    return std::unexpected("cannot write " + file.string());
  }
  return {};
}

// Takes over one reference to the indicator and one to the menu. Copying is deleted because a copy
// would release both a second time.
class IndicatorTray final : public Tray {
 public:
  IndicatorTray(AppIndicator* indicator, GtkWidget* menu) : indicator_(indicator), menu_(menu) {}
  ~IndicatorTray() override {
    g_object_unref(indicator_);
    g_object_unref(menu_);
  }
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  std::expected<void, std::string> set_title(std::optional<std::string> title) override {
    const std::string text = title.value_or("");
    // No title becomes an empty label. "100%" is the guide, a sample text for the width to
    // reserve, and not part of the label.
    app_indicator_set_label(indicator_, text.c_str(), "100%");
    return {};
  }
  std::expected<void, std::string> set_visible(bool visible) override {
    // Passive hides the icon but keeps the indicator and its menu, so it can be shown again.
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

 private:
  AppIndicator* indicator_;
  GtkWidget* menu_;
};

}  // namespace

std::expected<std::shared_ptr<Tray>, std::string> new_tray(const TrayConfig& config, GtkWidget* menu) {
  // Turns the menu's floating reference into an owned one. This comes before the first step that
  // can fail, because fail gives that reference back.
  g_object_ref_sink(menu);
  auto fail = [&](std::string text) -> std::expected<std::shared_ptr<Tray>, std::string> {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return std::unexpected(std::move(text));
  };
  // Checked before the image is written, so a desktop without a host gets no files.
  if (auto present = host_present(); !present) return fail(present.error());
  if (auto written = write_icon(config); !written) return fail(written.error());
  // The icon name goes without ".png"; it is looked up in icon_folder, where write_icon has just
  // put the file.
  AppIndicator* indicator =
      app_indicator_new_with_path(config.id.c_str(), config.icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, config.icon_folder.c_str());
  if (!indicator) return fail("the status icon could not be made");
  app_indicator_set_title(indicator, "Velun");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::make_shared<IndicatorTray>(indicator, menu);
}

}  // namespace velun_shell::detail
