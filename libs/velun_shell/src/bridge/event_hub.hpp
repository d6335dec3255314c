#pragma once
// Who listens to which event: the page's listeners per view (registered by
// "plugin:event|listen", main thread only) and native listeners per window
// label (any thread). The bridge asks it whom an event reaches.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velun_shell::detail {

using NativeListener = std::function<void(const std::string& json_payload)>;

class EventHub {
 public:
  // Page listeners (main thread), known by the page's handler callback id.
  void listen(std::uint64_t view, const std::string& event, std::uint64_t handler);
  bool unlisten(std::uint64_t view, const std::string& event, std::uint64_t handler);
  void forget_view(std::uint64_t view);
  std::vector<std::uint64_t> page_listeners(std::uint64_t view, const std::string& event) const;

  // Native listeners (any thread): callback runs on the main thread for
  // each event of that name sent to the window label (or to every window).
  std::uint64_t listen_native(std::string event, std::string window_label, NativeListener callback);
  void unlisten_native(std::uint64_t id);
  // The native listeners an event reaches; an empty label means every window.
  std::vector<NativeListener> native_listeners(const std::string& event, const std::string& window_label) const;

 private:
  std::map<std::uint64_t, std::map<std::string, std::vector<std::uint64_t>>> page_;

  struct Native {
    std::string event;
    std::string window_label;
    NativeListener callback;
  };
  mutable std::mutex native_mutex_;
  std::map<std::uint64_t, Native> native_;
  std::uint64_t next_native_ = 1;
};

}  // namespace velun_shell::detail
