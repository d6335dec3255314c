#include "bridge/resource_table.hpp"

namespace velun_shell::detail {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = next_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(id);
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t id) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard lock(mutex_);
    auto node = resources_.extract(id);
    if (node.empty()) return false;
    resource = std::move(node.mapped());
  }
  resource->close();
  return true;
}

}  // namespace velun_shell::detail
