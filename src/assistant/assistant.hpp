#pragma once
// The assistant's native core: its run-time state (activities, tickets, the
// disk-work claim), the open session, the shapes commands run their work
// in, the confinement of page-supplied paths to the granted roots, the
// grant rules, and the confined handles the transfers receive.
#include <expected>
#include <functional>
#include <vector>
#include <optional>
#include <string>

#include "assistant/confinement.hpp"
#include "assistant/confinement_handles.hpp"
#include "assistant/content/content.hpp"
#include "assistant/items.hpp"
#include "assistant/records.hpp"
#include "assistant/runtime.hpp"
#include "assistant/session.hpp"
#include "assistant/work.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::assistant {

// The command bodies, as the command table names them.
namespace commands {
// Registers (active) or ends an activity; a missing id is "legacy".
std::expected<void, std::string> assistant_activity(Assistant& assistant, bool active,
                                                    std::optional<std::string> activity_id);
// Cancels one activity, or, without an id, all assistant work.
std::expected<void, std::string> assistant_cancel(Assistant& assistant, std::optional<std::string> activity_id);

template <class T>
using Done = std::function<void(std::expected<T, std::string>)>;

// Opens the user's session; replies the granted roots.
void assistant_open(Assistant& assistant, velun_shell::AppHandle& app, const std::string& user_id,
                    Done<std::vector<std::string>> done);
// Closes the open session (null also when none was open).
void assistant_close(Assistant& assistant, velun_shell::AppHandle& app, Done<void> done);
// Rewrites the user's store from the best data that can be found.
void assistant_recover(Assistant& assistant, velun_shell::AppHandle& app, const std::string& user_id,
                       Done<void> done);
// Whether the whole-Mac mode is on in the open session.
std::expected<bool, std::string> assistant_scope(Assistant& assistant);
// The user's Desktop, Documents and Downloads folders.
std::expected<std::vector<std::string>, std::string> assistant_suggestions();
}  // namespace commands

}  // namespace velun_lib::assistant
