/*
 * Works out which folders a session may reach and reads one setting of the open session without
 * waiting on its lock forever. Paths are compared by component, so a trailing separator never
 * decides whether a folder is granted or repeated. The root list is built afresh at each call from
 * the session's own mount snapshot, and is only as current as that.
 */
#include "assistant/session.hpp"

#include <algorithm>
#include <thread>

namespace velun_lib::assistant {
namespace {

// The components of a path; a trailing separator adds none.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path)
    if (!part.empty()) out.push_back(part);
  return out;
}

}  // namespace

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

namespace {

// Whether the approved volume at root is mounted now as it was approved.
bool volume_present(const Session& session, const std::filesystem::path& root) {
  for (const auto& volume : session.store.whole_volumes) {
    if (!same_components(volume.path, root)) continue;
    for (const auto& mount : session.mounts) {
      // The path alone proves nothing: another disk can be mounted at the same place, and then its
      // device or mount id differs.
      if (same_components(mount.path, volume.path) && mount.device == volume.device &&
          mount.mount_id == volume.mount_id && mount.local && mount.writable)
        return true;
    }
  }
  return false;
}

}  // namespace

void forget_activity_permits(std::map<std::string, Permit>& permits, const std::optional<std::string>& activity) {
  std::erase_if(permits, [&](const auto& entry) { return entry.second.activity == activity; });
}

std::vector<std::filesystem::path> Session::roots() const {
  std::vector<std::filesystem::path> out = store.roots;
  for (std::size_t i = 0; i < store.whole_roots.size(); ++i) {
    const auto& root = store.whole_roots[i];
    const bool explicit_root =
        std::ranges::any_of(store.roots, [&](const auto& kept) { return same_components(kept, root); });
    if (explicit_root) continue;
    // The exemption belongs to position 0 of whole_roots, not to the first root added: when entry
    // 0 is also explicit and skipped, entry 1 still needs its volume mounted.
    if (i == 0 || volume_present(*this, root)) out.push_back(root);
  }
  return out;
}

std::expected<bool, std::string> read_scope(SessionSlot& slot, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (auto taken = slot.try_lock()) {
      if (!*taken) return std::unexpected(std::string("file_io"));
      auto& session = ***taken;
      if (!session) return std::unexpected(std::string("assistant_path_denied"));
      return session->store.whole_mac;
    }
    // The deadline is tested after the attempt, so a wait of zero still tries the lock once.
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string("assistant_disk_busy"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace velun_lib::assistant
