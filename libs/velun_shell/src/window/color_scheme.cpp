#include "window/color_scheme.hpp"

#include <gtk/gtk.h>

#include <cstring>

namespace velun_shell::detail {
namespace {

constexpr const char* portal_namespace = "org.freedesktop.appearance";
constexpr const char* portal_key = "color-scheme";
constexpr guint32 portal_prefer_dark = 1;

// The portal answers Read with the value wrapped in one or two variants.
guint32 unwrap_scheme(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  guint32 scheme = 0;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return scheme;
}

}  // namespace

ColorScheme::~ColorScheme() {
  if (portal_) g_object_unref(portal_);
  if (settings_) g_object_unref(settings_);
}

void ColorScheme::start() {
  if (!start_portal()) start_gsettings();
}

void ColorScheme::apply_dark(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (static_cast<bool>(current) != dark) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
}

bool ColorScheme::start_portal() {
  // Only a portal that already runs: starting one on demand could stall
  // start-up on a desktop without it.
  portal_ = g_dbus_proxy_new_for_bus_sync(
      G_BUS_TYPE_SESSION,
      static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START | G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES),
      nullptr, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", nullptr, nullptr);
  if (!portal_) return false;
  gchar* owner = g_dbus_proxy_get_name_owner(portal_);
  const bool running = owner != nullptr;
  g_free(owner);
  GVariant* reply = running ? g_dbus_proxy_call_sync(portal_, "Read", g_variant_new("(ss)", portal_namespace, portal_key),
                                                     G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)
                            : nullptr;
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) {
    if (reply) g_variant_unref(reply);
    g_clear_object(&portal_);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_dark(unwrap_scheme(value) == portal_prefer_dark);
  g_variant_unref(value);
  g_variant_unref(reply);
  g_signal_connect(portal_, "g-signal", G_CALLBACK(on_portal_signal), this);
  return true;
}

void ColorScheme::on_portal_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters, gpointer self) {
  // Whoever sends on the bus chooses the signal's contents: read them only
  // when they have the documented shape.
  if (std::strcmp(signal, "SettingChanged") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
    return;
  }
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, portal_namespace) == 0 && std::strcmp(key, portal_key) == 0) {
    static_cast<ColorScheme*>(self)->apply_dark(unwrap_scheme(value) == portal_prefer_dark);
  }
  g_variant_unref(value);
}

void ColorScheme::start_gsettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has_key) return;
  settings_ = g_settings_new("org.gnome.desktop.interface");
  g_signal_connect(settings_, "changed::color-scheme", G_CALLBACK(on_gsettings_changed), this);
  on_gsettings_changed(settings_, const_cast<gchar*>("color-scheme"), this);
}

void ColorScheme::on_gsettings_changed(GSettings* settings, gchar*, gpointer self) {
  gchar* value = g_settings_get_string(settings, "color-scheme");
  static_cast<ColorScheme*>(self)->apply_dark(value && std::strcmp(value, "prefer-dark") == 0);
  g_free(value);
}

}  // namespace velun_shell::detail
