#pragma once
// A status notifier watcher and host of the test's own on a test's session
// bus (GDBus, on a thread of its own): it owns org.kde.StatusNotifierWatcher,
// reports a registered host, records the items that register, and reads an
// item's properties and menu (com.canonical.dbusmenu) as a panel would.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bus_owner.hpp"

namespace window_test {

class StatusNotifierHost {
 public:
  struct Item {
    std::string sender;  // the item's unique bus name
    std::string path;    // its object path
  };
  struct MenuEntry {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool separator = false;
  };

  explicit StatusNotifierHost(const std::string& bus_address);

  bool ready() const { return owner_.owned(); }
  // The first item that registered, waiting up to timeout.
  std::optional<Item> wait_item(std::chrono::milliseconds timeout);
  std::size_t item_count();
  // A property of the item (org.kde.StatusNotifierItem), as JSON.
  nlohmann::json property(const Item& item, const std::string& name);
  // The item's menu, top level only.
  std::vector<MenuEntry> menu(const Item& item);
  // Clicks a menu entry as a panel does.
  bool click(const Item& item, int id);

 private:
  GVariant* call(const std::string& destination, const std::string& path, const char* interface, const char* method,
                 GVariant* args, const GVariantType* reply);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> items_;
  BusOwner owner_;  // last: its calls use the members above
  friend struct WatcherCalls;
};

}  // namespace window_test
