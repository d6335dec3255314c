#pragma once
// The assistant's native core: its run-time state (activities, tickets, the
// disk-work claim), the open session, the shapes commands run their work
// in, the confinement of page-supplied paths to the granted roots, and the
// grant rules.
#include <expected>
#include <optional>
#include <string>

#include "assistant/confinement.hpp"
#include "assistant/content/content.hpp"
#include "assistant/records.hpp"
#include "assistant/runtime.hpp"
#include "assistant/session.hpp"
#include "assistant/work.hpp"

namespace velun_lib::assistant {

// The command bodies, as the command table names them.
namespace commands {
// Registers (active) or ends an activity; a missing id is "legacy".
std::expected<void, std::string> assistant_activity(Assistant& assistant, bool active,
                                                    std::optional<std::string> activity_id);
// Cancels one activity, or, without an id, all assistant work.
std::expected<void, std::string> assistant_cancel(Assistant& assistant, std::optional<std::string> activity_id);
}  // namespace commands

}  // namespace velun_lib::assistant
