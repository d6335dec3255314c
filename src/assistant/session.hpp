#pragma once
// The open assistant session of one user: the store in memory and the
// run-time tables of the file actions. Commands work on deep copies
// (`clone`) and commit them back by the commit rule of the work frames.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assistant/records.hpp"
#include "assistant/volumes/volumes.hpp"

namespace velun_lib::assistant {

struct Session {
  std::string instance;  // random UUID of this opening, renewed by every revoke
  std::filesystem::path store_path;
  Store store;
  std::vector<volumes::Volume> mounts;  // snapshot, refreshed in every command's copy
  std::optional<std::filesystem::path> project_upload;
  std::optional<std::string> project_owner;
  std::optional<std::string> activity;  // the activity working on this copy
  std::map<std::string, Permit> permits;
  std::map<std::filesystem::path, Stamp> tracked_copies;
  std::map<std::pair<std::filesystem::path, Stamp>, std::string> fingerprints;
  std::set<std::string> moved;

  // A deep copy: every field, the maps included.
  Session clone() const { return *this; }
};

// Removes every permit issued for activity (no activity matches exactly the
// permits without one).
void forget_activity_permits(std::map<std::string, Permit>& permits, const std::optional<std::string>& activity);

}  // namespace velun_lib::assistant
