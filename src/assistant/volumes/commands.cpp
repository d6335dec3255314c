/*
 * Hands a volume request to offer_volumes with the runtime's workers, the activity id and a reply
 * adapted by texts_reply.
 */
#include <nlohmann/json.hpp>

#include "assistant/grants.hpp"
#include "assistant/volumes/volumes.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant::volumes::commands {

void assistant_volumes(Assistant& assistant, velun_shell::AppHandle& app, std::optional<std::string> activity_id,
                       VolumesDone done) {
  // candidates is passed uncalled, so this function itself never waits on its mount and device
  // checks.
  offer_volumes(assistant, runtime_workers(app.runtime()), candidates, std::move(activity_id),
                texts_reply(std::move(done)));
}

}  // namespace velun_lib::assistant::volumes::commands
