#include "assistant/assistant.hpp"

namespace velun_lib::assistant::commands {

std::expected<void, std::string> assistant_activity(Assistant& assistant, bool active,
                                                    std::optional<std::string> activity_id) {
  return assistant.set_activity(active, activity_id);
}

std::expected<void, std::string> assistant_cancel(Assistant& assistant, std::optional<std::string> activity_id) {
  return assistant.cancel(activity_id);
}

}  // namespace velun_lib::assistant::commands
