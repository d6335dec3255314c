#pragma once
// Managed states: one instance per type for the life of the process, handed
// out by type. Each state guards its own data.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velun_shell {

class States {
 public:
  // Registers value under T. Returns false (and keeps the first) when T is
  // registered already: each type is registered exactly once.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  // The registered instance, or nullptr when T was never registered.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace velun_shell
