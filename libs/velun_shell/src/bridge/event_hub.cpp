#include "bridge/event_hub.hpp"

#include <algorithm>

namespace velun_shell::detail {

void EventHub::listen(std::uint64_t view, const std::string& event, std::uint64_t handler) {
  auto& handlers = page_[view][event];
  if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) handlers.push_back(handler);
}

bool EventHub::unlisten(std::uint64_t view, const std::string& event, std::uint64_t handler) {
  auto v = page_.find(view);
  if (v == page_.end()) return false;
  auto e = v->second.find(event);
  if (e == v->second.end()) return false;
  auto removed = std::erase(e->second, handler);
  if (e->second.empty()) v->second.erase(e);
  return removed > 0;
}

void EventHub::forget_view(std::uint64_t view) { page_.erase(view); }

std::vector<std::uint64_t> EventHub::page_listeners(std::uint64_t view, const std::string& event) const {
  auto v = page_.find(view);
  if (v == page_.end()) return {};
  auto e = v->second.find(event);
  return e == v->second.end() ? std::vector<std::uint64_t>{} : e->second;
}

std::uint64_t EventHub::listen_native(std::string event, std::string window_label, NativeListener callback) {
  std::lock_guard lock(native_mutex_);
  std::uint64_t id = next_native_++;
  native_.emplace(id, Native{std::move(event), std::move(window_label), std::move(callback)});
  return id;
}

void EventHub::unlisten_native(std::uint64_t id) {
  std::lock_guard lock(native_mutex_);
  native_.erase(id);
}

std::vector<NativeListener> EventHub::native_listeners(const std::string& event,
                                                       const std::string& window_label) const {
  std::lock_guard lock(native_mutex_);
  std::vector<NativeListener> found;
  for (const auto& [id, listener] : native_) {
    if (listener.event != event) continue;
    if (!window_label.empty() && listener.window_label != window_label) continue;
    found.push_back(listener.callback);
  }
  return found;
}

}  // namespace velun_shell::detail
