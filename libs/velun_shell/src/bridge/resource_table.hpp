#pragma once
// Native handles the page holds by number (a found update, for one), released
// by "plugin:resources|close". Safe from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace velun_shell::detail {

class Resource {
 public:
  virtual ~Resource() = default;
  // Releases what the handle holds; called once, when the page closes it.
  virtual void close() {}
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint32_t id) const;
  // False when no resource has that id.
  bool close(std::uint32_t id);

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
  std::uint32_t next_ = 1;
};

}  // namespace velun_shell::detail
