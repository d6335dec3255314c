#pragma once
// Desktop services of the test's own on a test's session bus (GDBus, on a
// thread of their own): a notification server (org.freedesktop.Notifications)
// that records what is posted and closed and can report a click, and a
// session manager (org.gnome.SessionManager) that registers clients, keeps
// inhibitors and can ask the session's clients whether it may end.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus_owner.hpp"

namespace window_test {

// One bus name with its objects, served on a thread of its own.
class BusService {
 public:
  using Object = BusOwner::Object;
  using Method = std::function<GVariant*(const std::string& sender, const std::string& path,
                                         const std::string& method, GVariant* args)>;

  BusService(const std::string& bus_address, std::string name, std::vector<Object> objects, Method method);

  bool ready() const { return owner_.owned(); }
  // Emits a signal from path to every listener (or to destination).
  bool emit(const std::string& path, const std::string& interface, const std::string& signal, GVariant* args,
            const std::string& destination = {});
  // Waits until done holds, checked under the service's lock after every call.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  std::mutex& mutex() { return mutex_; }
  // While holding, calls are taken but not answered (a slow service); the
  // answers held go out when the holding ends.
  void hold(bool holding);
  // The calls held so far; under mutex() (as in wait's done).
  std::size_t held_locked() const { return held_.size(); }

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
                        GVariant* args, GDBusMethodInvocation* invocation, gpointer data);
  static const GDBusInterfaceVTable vtable;

  Method method_;
  bool holding_ = false;
  std::vector<std::pair<GDBusMethodInvocation*, GVariant*>> held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  BusOwner owner_;  // last: its calls use the members above
};

class NotificationServer {
 public:
  struct Posted {
    std::uint32_t id = 0;
    std::uint32_t replaces = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
  };
  explicit NotificationServer(const std::string& bus_address);
  bool ready() const { return service_.ready(); }
  std::vector<Posted> posted();
  std::vector<std::uint32_t> closed();
  bool wait_posted(std::size_t count, std::chrono::milliseconds timeout);
  bool wait_closed(std::size_t count, std::chrono::milliseconds timeout);
  // A slow server: calls wait unanswered while holding.
  void hold(bool holding) { service_.hold(holding); }
  bool wait_held(std::size_t count, std::chrono::milliseconds timeout);
  // The user clicks (action "default") or dismisses notification id.
  bool click(std::uint32_t id);
  bool dismiss(std::uint32_t id);

 private:
  std::vector<Posted> posted_;
  std::vector<std::uint32_t> closed_;
  std::uint32_t next_ = 1;
  BusService service_;
};

class SessionManager {
 public:
  explicit SessionManager(const std::string& bus_address);
  bool ready() const { return service_.ready(); }
  bool wait_registered(std::chrono::milliseconds timeout);
  // Asks every registered client whether the session may end.
  bool query_end();
  std::size_t inhibitors();
  bool wait_inhibitors(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<std::string> inhibit_reasons();

 private:
  bool registered_ = false;
  std::vector<std::uint32_t> cookies_;
  std::vector<std::string> reasons_;
  std::uint32_t next_ = 1;
  BusService service_;
};

}  // namespace window_test
