/*
 * Turns page commands into calls on the session, grant and volume operations, and keeps no state
 * of its own: what lasts lives in the Assistant passed in. Commands that take the app handle hand
 * the work to the workers of its runtime and answer through done. The others return their result
 * directly. Outcomes come back either as an error code, passed on unchanged, or as JSON that is
 * converted to the reply type the command promises.
 */
#include <nlohmann/json.hpp>

#include "assistant/assistant.hpp"
#include "assistant/grants.hpp"
#include "assistant/opening.hpp"
#include "velun_platform/user_folders.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant::commands {
namespace {

// How long the scope question waits for the session lock.
constexpr std::chrono::milliseconds kScopeWait{2'500};

// Every failure to find the folder becomes "file_io". The result is passed on unchecked by the
// callers here, so a failure travels into the open or recover operation as its argument.
DataFolder data_folder(velun_shell::AppHandle& app) {
  auto found = app.data_dir();
  if (!found) return std::unexpected(std::string("file_io"));
  return *found;
}

}  // namespace

std::expected<void, std::string> assistant_activity(Assistant& assistant, bool active,
                                                    std::optional<std::string> activity_id) {
  return assistant.set_activity(active, activity_id);
}

std::expected<void, std::string> assistant_cancel(Assistant& assistant, std::optional<std::string> activity_id) {
  return assistant.cancel(activity_id);
}

void assistant_open(Assistant& assistant, velun_shell::AppHandle& app, const std::string& user_id,
                    Done<std::vector<std::string>> done) {
  open_session(assistant, runtime_workers(app.runtime()), user_id, data_folder(app), [done](Outcome outcome) {
    if (!outcome) return done(std::unexpected(std::move(outcome.error())));
    // The outcome must hold a JSON array of strings; get throws on another shape.
    done(outcome->get<std::vector<std::string>>());
  });
}

void assistant_recover(Assistant& assistant, velun_shell::AppHandle& app, const std::string& user_id,
                       Done<void> done) {
  recover_session(assistant, runtime_workers(app.runtime()), user_id, data_folder(app), [done](Outcome outcome) {
    if (!outcome) return done(std::unexpected(std::move(outcome.error())));
    // The empty braces build a successful void result, so whatever value the outcome carries is
    // dropped.
    done({});
  });
}

void assistant_close(Assistant& assistant, velun_shell::AppHandle& app, Done<void> done) {
  close_session(assistant, runtime_workers(app.runtime()), CloseWait{}, [done](Outcome outcome) {
    if (!outcome) return done(std::unexpected(std::move(outcome.error())));
    done({});
  });
}

void assistant_roots(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path, bool grant,
                     std::optional<bool> volume, Done<std::vector<std::string>> done) {
  const auto setup = grant_setup(assistant, runtime_workers(app.runtime()));
  // A missing volume flag counts as false, so the path is granted as a folder. When grant is false
  // the flag is not read at all. Only one branch runs, which is why both may move done.
  if (grant) return grant_root(assistant, setup, path, volume.value_or(false), texts_reply(std::move(done)));
  revoke_grant(assistant, setup, path, texts_reply(std::move(done)));
}

void assistant_whole_mac(Assistant& assistant, velun_shell::AppHandle& app, Done<std::vector<std::string>> done) {
  switch_whole_mac(assistant, grant_setup(assistant, runtime_workers(app.runtime())), texts_reply(std::move(done)));
}

void assistant_volumes(Assistant& assistant, velun_shell::AppHandle& app, std::optional<std::string> activity_id,
                       Done<std::vector<std::string>> done) {
  offer_volumes(assistant, runtime_workers(app.runtime()), volumes::candidates, std::move(activity_id),
                texts_reply(std::move(done)));
}

std::expected<bool, std::string> assistant_scope(Assistant& assistant) {
  return read_scope(*assistant.session(), kScopeWait);
}

std::expected<std::vector<std::string>, std::string> assistant_suggestions() {
  namespace user_folders = velun_platform::user_folders;
  std::vector<std::string> out;
  for (const auto folder : {user_folders::Named::desktop, user_folders::Named::documents, user_folders::Named::download}) {
    auto path = user_folders::named(folder);
    // One folder that cannot be found fails the whole reply, even if earlier ones were already
    // collected; a partial list is never returned.
    if (!path) return std::unexpected(std::string("file_io"));
    out.push_back(path->native());
  }
  return out;
}

}  // namespace velun_lib::assistant::commands
