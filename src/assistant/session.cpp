#include "assistant/session.hpp"

namespace velun_lib::assistant {

void forget_activity_permits(std::map<std::string, Permit>& permits, const std::optional<std::string>& activity) {
  std::erase_if(permits, [&](const auto& entry) { return entry.second.activity == activity; });
}

}  // namespace velun_lib::assistant
