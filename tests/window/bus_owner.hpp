#pragma once
// One bus name of the test's own on a test's session bus, with its objects,
// served by a GLib main loop on a thread of its own (GDBus). The fake
// desktop services are built on it.
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace window_test {

class BusOwner {
 public:
  struct Object {
    std::string path;
    std::string xml;  // one interface
  };

  // Connects, registers every object with vtable (its calls run on the
  // owner's thread, given data) and asks for name; returns once that is
  // done, owned or not.
  BusOwner(const std::string& bus_address, std::string name, std::vector<Object> objects,
           const GDBusInterfaceVTable* vtable, void* data);
  ~BusOwner();
  BusOwner(const BusOwner&) = delete;
  BusOwner& operator=(const BusOwner&) = delete;

  bool owned() const { return owned_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  void run(const std::string& address);

  std::string name_;
  std::vector<Object> objects_;
  const GDBusInterfaceVTable* vtable_;
  void* data_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool owned_ = false;
  std::thread thread_;
};

}  // namespace window_test
