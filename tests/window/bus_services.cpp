/*
 * Turns incoming D-Bus calls into recorded state that a test can wait on, and sends signals back.
 * BusService passes each call to a handler function while holding its mutex, wakes the waiters,
 * and then answers or keeps the answer back. NotificationServer and SessionManager supply such
 * handlers as lambdas that change their own fields, so those fields are guarded by the service's
 * mutex. The handlers run on the bus thread, while the accessors and waits are called from the
 * test's thread.
 */
#include "bus_services.hpp"

namespace window_test {

namespace {

constexpr const char* notifications_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

constexpr const char* manager_xml = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="u" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
    <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>)";

constexpr const char* client_xml = R"(<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="Stop"/>
    <signal name="QueryEndSession"><arg type="u"/></signal>
    <signal name="EndSession"><arg type="u"/></signal>
    <signal name="CancelEndSession"/>
  </interface>
</node>)";

// RegisterClient hands out this same path for each registration, so clients share one object,
// registered up front with the manager's own.
constexpr const char* client_path = "/org/gnome/SessionManager/Client1";

}  // namespace

const GDBusInterfaceVTable BusService::vtable = {&BusService::on_method, nullptr, nullptr, {}};

// The vtable carries one static function, so this goes along as its data and on_method casts it
// back. Calls may arrive while owner_ is still being constructed, which is why method_ has to be
// in place first.
BusService::BusService(const std::string& bus_address, std::string name, std::vector<Object> objects, Method method)
    : method_(std::move(method)), owner_(bus_address, std::move(name), std::move(objects), &vtable, this) {}

void BusService::on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                           const gchar* method, GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<BusService*>(data);
  GVariant* reply = nullptr;
  {
    std::lock_guard lock(self->mutex_);
    reply = self->method_(sender ? sender : "", path, method, args);
    // The notify comes before the call is added to held_, but waiters cannot recheck until the
    // lock is released, so they see both the handler's changes and the held entry.
    self->changed_.notify_all();
    if (self->holding_) {
      // A new GVariant is floating; sinking it makes the list an owner until hold() sends the
      // answer and drops the reference. A null reply stays null and is later sent as an empty
      // answer.
      self->held_.emplace_back(invocation, reply ? g_variant_ref_sink(reply) : nullptr);
      return;
    }
  }
  g_dbus_method_invocation_return_value(invocation, reply);
}

// Turning holding off takes the whole list under the lock and answers outside it, in order of
// arrival. Turning it on leaves the calls already held in place.
void BusService::hold(bool holding) {
  std::vector<std::pair<GDBusMethodInvocation*, GVariant*>> answers;
  {
    std::lock_guard lock(mutex_);
    holding_ = holding;
    if (!holding) answers.swap(held_);
  }
  for (auto& [invocation, reply] : answers) {
    g_dbus_method_invocation_return_value(invocation, reply);
    if (reply) g_variant_unref(reply);
  }
}


// An empty destination becomes null, which broadcasts the signal. A floating args is consumed by
// the emit call, so callers pass a fresh g_variant_new result and do not free it. The flush pushes
// the signal out before returning; the result tells whether the emit was accepted.
bool BusService::emit(const std::string& path, const std::string& interface, const std::string& signal,
                      GVariant* args, const std::string& destination) {
  GDBusConnection* connection = owner_.connection();
  const bool sent = g_dbus_connection_emit_signal(connection, destination.empty() ? nullptr : destination.c_str(),
                                                  path.c_str(), interface.c_str(), signal.c_str(), args, nullptr);
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  return sent;
}

// The predicate runs with mutex_ already held, so it must read fields directly: calling posted()
// or inhibitors() from it would lock the same mutex twice. The result is the predicate's last
// value, thus false on a timeout.
bool BusService::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, done);
}

// The lambda uses posted_, closed_ and next_, which are declared before service_ and so exist
// before the first call can come in.
NotificationServer::NotificationServer(const std::string& bus_address)
    : service_(bus_address, "org.freedesktop.Notifications",
               {{"/org/freedesktop/Notifications", notifications_xml}},
               [this](const std::string&, const std::string&, const std::string& method, GVariant* args) -> GVariant* {
                 if (method == "GetServerInformation") return g_variant_new("(ssss)", "fake", "velun-test", "1", "1.2");
                 if (method == "GetCapabilities") {
                   const gchar* caps[] = {"actions", "body", nullptr};
                   return g_variant_new("(^as)", caps);
                 }
                 if (method == "Notify") {
                   Posted posted;
                   const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
                   GVariantIter* actions = nullptr;
                   GVariant* hints = nullptr;
                   gint32 timeout = 0;
                   // The & formats lend pointers into args, so the strings are copied into posted
                   // below. The actions iterator and the hints value are owned here and have to be
                   // released.
                   g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &posted.replaces, &icon, &summary, &body,
                                 &actions, &hints, &timeout);
                   const gchar* action = nullptr;
                   while (g_variant_iter_next(actions, "&s", &action)) posted.actions.emplace_back(action);
                   g_variant_iter_free(actions);
                   g_variant_unref(hints);
                   posted.summary = summary;
                   posted.body = body;
                   // A fresh notification takes the next id, a replacement keeps the one it names.
                   // Two calls with replaces 0 get ids 1 and 2; a third with replaces 1 gets 1
                   // again, and next_ stays at 3.
                   posted.id = posted.replaces != 0 ? posted.replaces : next_++;
                   // A replacement is appended as well, not merged, so wait_posted counts Notify
                   // calls and not distinct ids.
                   posted_.push_back(posted);
                   return g_variant_new("(u)", posted.id);
                 }
                 if (method == "CloseNotification") {
                   guint32 id = 0;
                   g_variant_get(args, "(u)", &id);
                   // The id is recorded without checking that it was posted, and no
                   // NotificationClosed signal follows from here.
                   closed_.push_back(id);
                 }
                 return nullptr;
               }) {}

std::vector<NotificationServer::Posted> NotificationServer::posted() {
  std::lock_guard lock(service_.mutex());
  return posted_;
}

std::vector<std::uint32_t> NotificationServer::closed() {
  std::lock_guard lock(service_.mutex());
  return closed_;
}

// The count is a total since construction, not since the last wait: after two posts, waiting for a
// third means passing 3.
bool NotificationServer::wait_posted(std::size_t count, std::chrono::milliseconds timeout) {
  return service_.wait([&] { return posted_.size() >= count; }, timeout);
}

bool NotificationServer::wait_closed(std::size_t count, std::chrono::milliseconds timeout) {
  return service_.wait([&] { return closed_.size() >= count; }, timeout);
}

// Uses held_locked() because wait() already holds the mutex. The number drops to zero once
// hold(false) has taken the list.
bool NotificationServer::wait_held(std::size_t count, std::chrono::milliseconds timeout) {
  return service_.wait([&] { return service_.held_locked() >= count; }, timeout);
}

// The id goes out as given, without a lookup in posted_, and closed_ does not change.
bool NotificationServer::click(std::uint32_t id) {
  return service_.emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                       g_variant_new("(us)", id, "default"));
}

// Only the signal is sent; closed_ lists what clients asked to close, so wait_closed does not see
// a dismissal.
bool NotificationServer::dismiss(std::uint32_t id) {
  return service_.emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed",
                       g_variant_new("(uu)", id, 2U));
}

SessionManager::SessionManager(const std::string& bus_address)
    : service_(bus_address, "org.gnome.SessionManager",
               {{"/org/gnome/SessionManager", manager_xml}, {client_path, client_xml}},
               [this](const std::string&, const std::string&, const std::string& method, GVariant* args) -> GVariant* {
                 if (method == "RegisterClient") {
                   registered_ = true;
                   return g_variant_new("(o)", client_path);
                 }
                 if (method == "Inhibit") {
                   const gchar *app = nullptr, *reason = nullptr;
                   guint32 xid = 0, flags = 0;
                   // The strings are lent by args, and of the four values just the reason is kept,
                   // as a copy.
                   g_variant_get(args, "(&su&su)", &app, &xid, &reason, &flags);
                   reasons_.emplace_back(reason);
                   cookies_.push_back(next_);
                   // The cookie stored on the line above is the one returned, and next_ moves on
                   // afterwards: the first Inhibit gets 1, the second 2. Cookies are not reused
                   // after Uninhibit.
                   return g_variant_new("(u)", next_++);
                 }
                 if (method == "Uninhibit") {
                   guint32 cookie = 0;
                   g_variant_get(args, "(u)", &cookie);
                   // An unknown or already removed cookie erases nothing and still gets the
                   // ordinary empty answer.
                   std::erase(cookies_, cookie);
                 }
                 // The flags in the argument are not looked at: one remaining cookie of any kind
                 // makes the answer true.
                 if (method == "IsInhibited") return g_variant_new("(b)", !cookies_.empty());
                 // UnregisterClient and EndSessionResponse end here with an empty answer and leave
                 // no trace, so registered_ stays true once set.
                 return nullptr;
               }) {}

bool SessionManager::wait_registered(std::chrono::milliseconds timeout) {
  return service_.wait([&] { return registered_; }, timeout);
}

// No destination is given, so the signal is broadcast from the shared client path. True means it
// was sent, not that a client replied.
bool SessionManager::query_end() {
  return service_.emit(client_path, "org.gnome.SessionManager.ClientPrivate", "QueryEndSession",
                       g_variant_new("(u)", 0U));
}

std::size_t SessionManager::inhibitors() {
  std::lock_guard lock(service_.mutex());
  return cookies_.size();
}

// Compares for equality, unlike the notification waits, so it can follow the number down as well
// as up. Waiting for 0 succeeds at once if no inhibitor has been taken yet.
bool SessionManager::wait_inhibitors(std::size_t count, std::chrono::milliseconds timeout) {
  return service_.wait([&] { return cookies_.size() == count; }, timeout);
}

// A history in order of the Inhibit calls; Uninhibit removes the cookie but not its reason, so
// this list can be longer than inhibitors().
std::vector<std::string> SessionManager::inhibit_reasons() {
  std::lock_guard lock(service_.mutex());
  return reasons_;
}

}  // namespace window_test
