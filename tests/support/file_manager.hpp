#pragma once
// A stand-in file manager on the session bus (org.freedesktop.FileManager1)
// that records the items it is asked to show, and what a test asks of the
// bus before serving it.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velun_test {

// A file manager on the session bus that records the items it is asked to
// show, served from a thread of its own.
class FileManager {
 public:
  FileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // The predicate also catches a result noted before this wait began. After 30 s without one,
    // both flags are still false and ready() answers false.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return owned_ || failed_; });
  }
  ~FileManager() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
      "</method></interface></node>";

  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers callbacks to the context that is thread-default when the object is registered
    // and the name requested, so this push must come before both.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, false);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    guint owner = 0;
    if (bus != nullptr) {
      static const GDBusInterfaceVTable table{&FileManager::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &table, this,
                                        nullptr, nullptr);
      // If another process holds the name, on_lost runs instead of on_acquired, and the
      // constructor returns with ready() false.
      owner = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &FileManager::on_acquired, &FileManager::on_lost, this, nullptr);
      // Blocks until the destructor quits the loop; only then are the name and the connection
      // given up.
      g_main_loop_run(loop_);
      g_bus_unown_name(owner);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    } else {
      // Without a bus no callback will ever come, so this wakes the constructor at once.
      note(false);
    }
    g_free(address);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void note(bool owned) {
    std::lock_guard lock(mutex_);
    (owned ? owned_ : failed_) = true;
    changed_.notify_all();
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<FileManager*>(self)->note(true); }
  static void on_lost(GDBusConnection*, const gchar*, gpointer self) { static_cast<FileManager*>(self)->note(false); }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* manager = static_cast<FileManager*>(self);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" allocates an iterator that must be freed below, while "&s" only borrows text owned by
    // parameters.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      // The URIs are stored before the reply goes out, so a caller that has its reply finds them
      // in shown().
      std::lock_guard lock(manager->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) manager->shown_.push_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<std::string> shown_;
};

// Looks only at the environment: an unset or empty address gives false, and no connection is
// tried.
inline bool session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// A file manager that a session bus could start on demand would answer in
// place of the stand-in.
inline bool file_manager_activatable() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // Stays false when the call fails or exceeds its 5000 ms limit.
  bool found = false;
  if (reply != nullptr) {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) found = found || std::string_view(name) == "org.freedesktop.FileManager1";
    g_variant_iter_free(names);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return found;
}

}  // namespace velun_test
