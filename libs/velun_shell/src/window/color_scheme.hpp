#pragma once
// Follows the desktop's light/dark preference live, so that the page's
// "prefers-color-scheme" changes without a restart. The preference is read
// from the XDG desktop portal ("org.freedesktop.appearance" "color-scheme")
// when one runs, else from GSettings "org.gnome.desktop.interface"
// "color-scheme"; it is passed to WebKit through GtkSettings'
// "gtk-application-prefer-dark-theme".
#include <gio/gio.h>

namespace velun_shell::detail {

class ColorScheme {
 public:
  ColorScheme() = default;
  ~ColorScheme();
  ColorScheme(const ColorScheme&) = delete;
  ColorScheme& operator=(const ColorScheme&) = delete;

  // Main thread, after GTK is initialised.
  void start();

 private:
  static void on_portal_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters, gpointer self);
  static void on_gsettings_changed(GSettings*, gchar* key, gpointer self);
  bool start_portal();
  void start_gsettings();
  void apply_dark(bool dark);

  GDBusProxy* portal_ = nullptr;
  GSettings* settings_ = nullptr;
};

}  // namespace velun_shell::detail
