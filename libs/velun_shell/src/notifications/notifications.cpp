// The notification service over GDBus's asynchronous calls: the session bus
// is reached once, each call carries the limit as its time-out, and the
// service's signals tell clicks and closings.
#include "velun_shell/notifications.hpp"

#include <gio/gio.h>

#include <map>
#include <utility>
#include <vector>

namespace velun_shell {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Frees error after copying its message; otherwise stands in when there is no error to read.
std::string error_text(GError* error, const char* otherwise) {
  std::string text = error ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// The state behind Notifications. Bus and signal callbacks hold it weakly, so they may arrive
// after it is gone; a call still waiting for the bus holds it strongly.
struct Notifications::Impl : std::enable_shared_from_this<Impl> {
  using Ready = std::function<void(GDBusConnection*)>;  // null: no bus

  std::string app_name;
  ClickHandler on_click;
  // In milliseconds, for each call to the service; the time spent reaching the bus is not counted.
  int limit_ms = 60'000;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  // Stays true once set: later calls fail at once and the bus is not tried again.
  bool bus_failed = false;
  std::vector<Ready> waiting;  // while the bus is being reached
  std::vector<guint> subscriptions;
  // ids and keys mirror each other, so a change to one needs the matching change to the other, as
  // in forget and show.
  std::map<std::string, guint32> ids;  // key -> the service's id
  std::map<guint32, std::string> keys;

  // Cancelling makes calls still under way answer with an error. The subscriptions end before the
  // bus reference they need is released; there are none unless the bus was reached.
  ~Impl() {
    g_cancellable_cancel(cancellable);
    for (guint subscription : subscriptions) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus) g_object_unref(bus);
    g_object_unref(cancellable);
  }

  // Runs ready with the session bus, reaching it first if need be.
  void with_bus(Ready ready) {
    // Once the outcome is known, ready runs before with_bus returns, with null after a failure.
    // Until then it is queued, and only the first in the queue starts the connection.
    if (bus || bus_failed) return ready(bus);
    waiting.push_back(std::move(ready));
    if (waiting.size() > 1) return;
    auto* weak = new std::weak_ptr<Impl>(weak_from_this());
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, &Impl::on_bus, weak);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    // Owns the heap-allocated weak pointer from here on, so it is freed on each way out.
    const std::unique_ptr<std::weak_ptr<Impl>> weak(static_cast<std::weak_ptr<Impl>*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (error) g_error_free(error);
    const auto self = weak->lock();
    if (!self) {
      if (bus) g_object_unref(bus);
      return;
    }
    self->bus = bus;
    self->bus_failed = bus == nullptr;
    // Subscribing comes before the waiting calls are sent, so that signals about their
    // notifications are not missed. The queue is emptied before it is walked, which lets a ready
    // function use with_bus again and releases the references the queued calls hold.
    if (bus) self->subscribe();
    for (auto& ready : std::exchange(self->waiting, {})) ready(bus);
  }

  void subscribe() {
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
      // Each subscription owns its weak pointer, freed by the function passed last when the
      // subscription ends.
      auto* weak = new std::weak_ptr<Impl>(weak_from_this());
      subscriptions.push_back(g_dbus_connection_signal_subscribe(
          bus, nullptr, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, weak,
          [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); }));
    }
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* args, gpointer data) {
    const auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock();
    if (!self) return;
    guint32 id = 0;
    // The argument types are checked first because g_variant_get requires a value that matches its
    // format.
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) {
      const gchar* action = nullptr;
      // With "&s" the action text is borrowed from args and must not be kept after the handler.
      g_variant_get(args, "(u&s)", &id, &action);
      const auto found = self->keys.find(id);
      if (found != self->keys.end() && g_strcmp0(action, "default") == 0 && self->on_click) {
        // A copy, because the handler may close this notification, which erases the map entry that
        // found points to.
        const std::string key = found->second;
        self->on_click(key);
      }
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(args, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(args, "(uu)", &id, &reason);
      self->forget(id);
    }
  }

  // An id that is not known, for instance one that close has already forgotten, is ignored. ids
  // goes first, since its key is read from the entry in keys.
  void forget(guint32 id) {
    const auto found = keys.find(id);
    if (found == keys.end()) return;
    ids.erase(found->second);
    keys.erase(found);
  }

  // One call to the service; reply is told the answer or the error text, on
  // the main thread, also when the notifier went first.
  using Reply = std::function<void(std::expected<GVariant*, std::string>)>;
  // args usually comes in floating; owning it here keeps it valid while the bus is being reached,
  // and both branches below release it. method and answer are kept as bare pointers, so they must
  // outlive that wait, as string literals do. After a failed connection, reply runs before call
  // returns.
  void call(const char* method, GVariant* args, const GVariantType* answer, Reply reply) {
    g_variant_ref_sink(args);
    with_bus([self = shared_from_this(), method, args, answer, reply = std::move(reply)](GDBusConnection* bus) {
      if (!bus) {
        g_variant_unref(args);
        return reply(std::unexpected(std::string("no session bus")));
      }
      // Carries the reply without a reference to Impl, so the answer can be delivered after Impl
      // is gone.
      struct Pending {
        Reply reply;
      };
      g_dbus_connection_call(
          bus, kName, kPath, kInterface, method, args, answer, G_DBUS_CALL_FLAGS_NONE, self->limit_ms,
          self->cancellable,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!value) return pending->reply(std::unexpected(error_text(error, "no answer")));
            // reply only borrows value, which is released right after.
            pending->reply(value);
            g_variant_unref(value);
          },
          new Pending{reply});
      g_variant_unref(args);
    });
  }
};

Notifications::Notifications(std::string app_name, ClickHandler on_click, std::chrono::milliseconds limit)
    : impl_(std::make_shared<Impl>()) {
  impl_->app_name = std::move(app_name);
  impl_->on_click = std::move(on_click);
  impl_->limit_ms = static_cast<int>(limit.count());
}

Notifications::~Notifications() = default;

// A missing bus, a time-out and an answer of another type all give false.
void Notifications::available(std::function<void(bool)> done) {
  // GetServerInformation: no answer, no service.
  impl_->call("GetServerInformation", g_variant_new("()"), G_VARIANT_TYPE("(ssss)"),
              [done = std::move(done)](auto answer) { done(answer.has_value()); });
}

void Notifications::show(const std::string& key, const std::string& title, const std::string& body,
                         std::function<void(std::expected<void, std::string>)> done) {
  const auto known = impl_->ids.find(key);
  // 0 asks the service for a new notification; a known id replaces the one already shown for this
  // key.
  const guint32 replaces = known == impl_->ids.end() ? 0 : known->second;
  // Pairs of action name and label, ended by null. on_signal compares against the name "default".
  const gchar* actions[] = {"default", "Open", nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new uses up the hints builder, so it needs no clearing. The -1 leaves the display
  // time to the service.
  GVariant* args = g_variant_new("(susss^asa{sv}i)", impl_->app_name.c_str(), replaces, "", title.c_str(),
                                 body.c_str(), actions, &hints, -1);
  std::weak_ptr<Impl> weak = impl_;
  impl_->call("Notify", args, G_VARIANT_TYPE("(u)"),
              [weak, key, done = std::move(done)](std::expected<GVariant*, std::string> answer) {
                // On failure the maps stay as they were, so an earlier notification of this key
                // can still be replaced or closed.
                if (!answer) return done(std::unexpected(std::move(answer.error())));
                guint32 id = 0;
                g_variant_get(*answer, "(u)", &id);
                if (const auto self = weak.lock()) {
                  // The service may answer with a new id. If the key had 7 and now gets 9, the
                  // entry for 7 must go, or a late closing signal for 7 would make forget drop the
                  // key's new id.
                  if (const auto old = self->ids.find(key); old != self->ids.end()) self->keys.erase(old->second);
                  self->ids[key] = id;
                  self->keys[id] = key;
                }
                done({});
              });
}

void Notifications::close(const std::string& key) {
  const auto found = impl_->ids.find(key);
  if (found == impl_->ids.end()) return;
  // Copied because forget erases the entry. Forgetting before the call means the next show of this
  // key starts a new notification, whether or not the service answers.
  const guint32 id = found->second;
  impl_->forget(id);
  impl_->call("CloseNotification", g_variant_new("(u)", id), nullptr, [](auto) {});
}

}  // namespace velun_shell
