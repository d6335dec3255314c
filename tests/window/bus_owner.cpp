/*
 * Runs a GLib main loop on a private thread and serves D-Bus objects from it under one requested
 * name. The constructor starts the thread and blocks until run() has connected, registered the
 * objects and asked for the name, so the accessors can read their fields without the lock
 * afterwards. The destructor ends the loop and joins the thread, and run() releases what it
 * created on that same thread.
 */
#include "bus_owner.hpp"

namespace window_test {

BusOwner::BusOwner(const std::string& bus_address, std::string name, std::vector<Object> objects,
                   const GDBusInterfaceVTable* vtable, void* data)
    : name_(std::move(name)), objects_(std::move(objects)), vtable_(vtable), data_(data) {
  thread_ = std::thread([this, bus_address] { run(bus_address); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return started_; });
}

BusOwner::~BusOwner() {
  // Quit from inside the loop: a quit before the loop runs would be lost.
  g_main_context_invoke(
      context_,
      +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
}

void BusOwner::run(const std::string& address) {
  context_ = g_main_context_new();
  // GDBus delivers calls to the context that is the thread's default when an object is registered,
  // so this must come before the registrations below for the handlers to run on this thread.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  bool owned = false;
  if (connection) {
    for (const auto& object : objects_) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(object.xml.c_str(), nullptr);
      g_dbus_connection_register_object(connection, object.path.c_str(), info->interfaces[0], vtable_, data_,
                                        nullptr, nullptr);
      // Registration keeps its own reference to the interface description, so the parsed node can
      // go at once.
      g_dbus_node_info_unref(info);
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      // A reply of 1 counts as owned; a different code, a failed call or no connection leaves it
      // false.
      owned = result == 1;
      g_variant_unref(reply);
    }
  }
  {
    std::lock_guard lock(mutex_);
    connection_ = connection;
    owned_ = owned;
    // Set last and under the lock, and also after a failure, since the constructor would otherwise
    // wait forever.
    started_ = true;
    changed_.notify_all();
  }
  g_main_loop_run(loop_);
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

}  // namespace window_test
