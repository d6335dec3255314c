/*
 * Runs the project commands on a session copy and passes their outcome to `done`. The manifest
 * only reads, so it goes through session_read_for; ending an upload changes the copy and goes
 * through session_work_for.
 */
#include <nlohmann/json.hpp>

#include "assistant/projects/projects.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant::projects::commands {

void assistant_project_manifest(assistant::Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                                std::optional<std::string> activity_id, Done<JsonReply> done) {
  // Taken before any work is handed over, so a refused activity is answered at once. The work
  // keeps its own copy of the ticket, which the walk checks between entries.
  auto ticket = assistant.ticket_for(activity_id);
  if (!ticket) return done(std::unexpected(std::move(ticket.error())));
  auto work = [path, ticket = *ticket](Session& copy) -> Outcome {
    auto listing = manifest(copy, path, ticket);
    if (!listing) return std::unexpected(std::move(listing.error()));
    auto text = listing_json(*listing);
    if (!text) return std::unexpected(std::move(text.error()));
    // The listing is already JSON text; it travels as one JSON string and is taken out again
    // unchanged for the reply.
    return nlohmann::json(std::move(*text));
  };
  session_read_for(assistant, runtime_workers(app.runtime()), activity_id, std::move(work), [done](Outcome outcome) {
    if (!outcome) return done(std::unexpected(std::move(outcome.error())));
    done(JsonReply{outcome->get<std::string>()});
  });
}

void assistant_end_project_upload(assistant::Assistant& assistant, velun_shell::AppHandle& app,
                                  std::optional<std::string> activity_id, Done<void> done) {
  auto work = [](Session& copy) -> Outcome {
    // An upload owned by another activity is left alone; this activity's permits are forgotten
    // either way.
    if (copy.project_upload && copy.project_owner == copy.activity) {
      copy.project_upload.reset();
      copy.project_owner.reset();
    }
    forget_activity_permits(copy.permits, copy.activity);
    return nullptr;
  };
  session_work_for(assistant, runtime_workers(app.runtime()), activity_id, std::move(work), [done](Outcome outcome) {
    if (!outcome) return done(std::unexpected(std::move(outcome.error())));
    done({});
  });
}

}  // namespace velun_lib::assistant::projects::commands
