#include "transfer/assistant_access.hpp"

namespace velun_lib::transfer::assistant_access {

std::expected<void, std::string> check_activity(assistant::Assistant& assistant,
                                                const std::optional<std::string>& activity_id) {
  return assistant.check_activity(activity_id);
}

std::expected<Ticket, std::string> ticket_for(assistant::Assistant& assistant, const std::string& activity_id) {
  return assistant.ticket_for(activity_id);
}

}  // namespace velun_lib::transfer::assistant_access
