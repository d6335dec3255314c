/*
 * Plays the panel's side of the tray protocol: it answers registrations on the bus and then
 * questions the registered item as a client. WatcherCalls runs on the bus thread and fills the
 * item list, which the test's thread reads through wait_item, so both sides hold the host's mutex.
 * An item from wait_item is then passed to property, menu or click, which all send their requests
 * through call. The menu's object path is itself a property of the item, so menu and click read it
 * first.
 */
#include "status_notifier.hpp"

namespace window_test {

namespace {

// GDBus checks incoming calls against these signatures before a handler runs. Both methods take
// one string, which is why a single unpacking serves them.
constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Strings and object paths are returned bare, since their printed form carries quotes, and
// booleans become JSON booleans. Other types become their printed text, so an int32 of 5 gives the
// string "5".
nlohmann::json to_json(GVariant* value) {
  gchar* text = g_variant_print(value, FALSE);
  std::string printed = text;
  g_free(text);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(value, nullptr);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value) == TRUE;
  return printed;
}

}  // namespace

// The host's friend, so that plain static callbacks can reach its private list; data is the host
// given to the constructor.
struct WatcherCalls {
  static void method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* host = static_cast<StatusNotifierHost*>(data);
    const gchar* argument = nullptr;
    // The "&s" format lends a pointer into parameters, so the text is copied into strings before
    // it is stored.
    g_variant_get(parameters, "(&s)", &argument);
    if (g_strcmp0(name, "RegisterStatusNotifierItem") == 0) {
      // An item names its object path (or a bus name, meaning the default path).
      std::string path = argument && argument[0] == '/' ? argument : "/StatusNotifierItem";
      // From sender ":1.42", the argument "/a/b" is stored as {":1.42", "/a/b"}, and "org.x.Item"
      // as {"org.x.Item", "/StatusNotifierItem"}. Repeated registrations are kept as separate
      // entries, so item_count shows them.
      std::string owner = argument && argument[0] != '/' ? argument : sender;
      std::lock_guard lock(host->mutex_);
      host->items_.push_back({owner, path});
      host->changed_.notify_all();
    }
    // Both methods get an empty reply; without one the caller would wait until its call timed out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
    auto* host = static_cast<StatusNotifierHost*>(data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // The remaining property is the item list, each entry being bus name and path joined, as in
    // ":1.42/StatusNotifierItem".
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    std::lock_guard lock(host->mutex_);
    for (const auto& item : host->items_) g_variant_builder_add(&builder, "s", (item.sender + item.path).c_str());
    return g_variant_builder_end(&builder);
  }
};

namespace {
const GDBusInterfaceVTable watcher_vtable = {&WatcherCalls::method, &WatcherCalls::property, nullptr, {}};
}  // namespace

StatusNotifierHost::StatusNotifierHost(const std::string& bus_address)
    : owner_(bus_address, "org.kde.StatusNotifierWatcher", {{"/StatusNotifierWatcher", watcher_xml}}, &watcher_vtable,
             this) {}

// The predicate is checked before waiting, so an item that registered earlier is returned at once.
// The item stays in the list, and later calls return the same one.
std::optional<StatusNotifierHost::Item> StatusNotifierHost::wait_item(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
  return items_.front();
}

std::size_t StatusNotifierHost::item_count() {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// Returns a reference the caller must release, or null on an error, a reply of another type or no
// answer within 5000 ms. A floating args is consumed by the call.
GVariant* StatusNotifierHost::call(const std::string& destination, const std::string& path, const char* interface,
                                   const char* method, GVariant* args, const GVariantType* reply) {
  return g_dbus_connection_call_sync(owner_.connection(), destination.c_str(), path.c_str(), interface, method, args, reply,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// A failed call gives JSON null, which differs from any string a test expects.
nlohmann::json StatusNotifierHost::property(const Item& item, const std::string& name) {
  GVariant* reply = call(item.sender, item.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  nlohmann::json out = to_json(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

std::vector<StatusNotifierHost::MenuEntry> StatusNotifierHost::menu(const Item& item) {
  std::vector<MenuEntry> entries;
  const nlohmann::json path = property(item, "Menu");
  if (!path.is_string()) return entries;
  const gchar* none[] = {nullptr};
  // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for all
  // properties. In the reply, child 1 is the root entry and its child 2 holds the top-level
  // entries.
  GVariant* reply = call(item.sender, path.get<std::string>(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!reply) return entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each entry is wrapped in a variant and has to be unwrapped before its fields can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
    const gchar* text = nullptr;
    // A lookup that finds nothing leaves the MenuEntry default in place, so an entry without
    // "enabled" counts as enabled. The label is copied because the text belongs to properties,
    // released below.
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled == TRUE;
    const gchar* type = nullptr;
    if (g_variant_lookup(properties, "type", "&s", &type)) entry.separator = g_strcmp0(type, "separator") == 0;
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// True means that the item answered the event, not that the action has finished, so a caller has
// to wait for its effect.
bool StatusNotifierHost::click(const Item& item, int id) {
  const nlohmann::json path = property(item, "Menu");
  if (!path.is_string()) return false;
  GVariant* reply = call(item.sender, path.get<std::string>(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace window_test
