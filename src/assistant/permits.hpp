#pragma once
// Private to the assistant module.
// Approved local changes: the single-use permit that holds one validated
// change, and its execution, which validates the change again, compares the
// object with the stamp the user saw, journals the change durably before the
// disk changes (a new folder right after it is made) and carries it out.
//
// What callers may rely on:
// - A permit is issued only for a change that passes the rules of its kind
//   and whose object still has the stamp the page saw; its id is a random
//   version-4 UUID in lower case. At most kPermitLimit permits of the
//   current generation are outstanding; older generations are dropped when
//   a permit is issued.
// - Execution takes the permit out of the table before anything else can
//   fail, so a permit is redeemed at most once; a permit of another
//   generation or activity is refused ("assistant_stopped") and kept.
// - Nothing is ever overwritten: a taken name is settled by trying the
//   numbered names " (2)" to " (1000)", each by attempting the operation.
// - A rename or move saves its pending relocation and undo entry before the
//   object moves and removes both (saved again) when the move fails or the
//   run stops just before it. After a move that happened, an error of the
//   copy-record or content-source rewriting is still the answer: the stored
//   entries let undo and the relocation recovery repair it.
// - Both commands run in the mutating shape of work.hpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "assistant/assistant.hpp"
#include "assistant/content/content.hpp"
#include "assistant/moving.hpp"
#include "assistant/persistence.hpp"
#include "assistant/records.hpp"
#include "assistant/runtime.hpp"
#include "assistant/session.hpp"
#include "assistant/trash.hpp"
#include "assistant/work.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::assistant {

// The most permits outstanding in one generation.
inline constexpr std::size_t kPermitLimit = 128;
// The most names a create, rename or move tries.
inline constexpr std::uint64_t kNameAttempts = 1'000;

// The command arguments, read strictly (an invalid-argument text when not).
std::expected<Mutation, std::string> mutation_argument(const nlohmann::json& value);
std::expected<Stamp, std::string> stamp_argument(const nlohmann::json& value);

// Checks the change against the session's grants and the rules of its kind;
// the object's stamp now (none for a create) or the first rule's code.
// Changes nothing on disk or in the session.
std::expected<std::optional<Stamp>, std::string> validate_mutation(const Session& session, const Mutation& mutation);

// Issues a permit for the change on the session copy: its id.
std::expected<std::string, std::string> permit_item_for(Session& session, const Ticket& ticket, Mutation mutation,
                                                        const std::optional<Stamp>& expected);

// What execution uses besides the session: the content records, the Trash
// and the durable steps' seams (`probe.done` is also told "folder created",
// "item moved", "sources rewritten", "item trashed" and "tags written").
struct Services {
  std::shared_ptr<content::SharedPolicies> policies;
  TrashOptions trash;
  persistence::Probe probe;
  // Test seam: runs after a rename's or move's last check, just before it
  // moves the item.
  BeforeMove before_move;
};

// Redeems the permit on the session copy: the reply object of its kind.
Outcome execute_item(Session& session, const Ticket& ticket, const std::string& permit, const Services& services);

// The command work in the mutating shape, for tests and the bodies below.
void issue_permit(Assistant& assistant, const std::shared_ptr<Workers>& workers, Mutation operation,
                  std::optional<Stamp> expected, std::optional<std::string> activity, Reply reply);
void execute_permit(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string permit,
                    std::optional<std::string> activity, Services services, Reply reply);
// As execute_permit, for a tags permit only ("assistant_path_denied" for any
// other, which then stays in the table).
void set_tags_permit(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string permit,
                     std::optional<std::string> activity, Services services, Reply reply);

// A reply object already written as JSON text.
struct ChangeReply {
  std::string text;
  std::string to_json() const { return text; }
};

// The command bodies.
namespace commands {

void assistant_permit(Assistant& assistant, velun_shell::AppHandle& app, Mutation operation,
                      std::optional<Stamp> expected, std::optional<std::string> activity_id,
                      Done<std::string> done);
void assistant_execute(Assistant& assistant, velun_shell::AppHandle& app, const std::string& permit,
                       std::optional<std::string> activity_id, Done<ChangeReply> done);
void assistant_set_tags(Assistant& assistant, velun_shell::AppHandle& app, const std::string& permit,
                        std::optional<std::string> activity_id, Done<ChangeReply> done);

}  // namespace commands
}  // namespace velun_lib::assistant
