// Granting and revoking roots, and the whole-Mac mode.
#include "assistant/grants.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "assistant/assistant.hpp"
#include "assistant/consent.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant {
namespace {

Outcome failure(std::string code) { return std::unexpected(std::move(code)); }

// The array of strings that texts_reply turns back into a vector, in the order of the paths given.
nlohmann::json path_texts(const std::vector<std::filesystem::path>& paths) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& path : paths) out.push_back(path.native());
  return out;
}

bool held(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
  return std::ranges::any_of(paths, [&](const auto& kept) { return same_components(kept, path); });
}

// Saves first, so the roots in the reply are already stored. A failed save answers with its error
// and no list.
Outcome saved_roots(const Session& copy) {
  if (auto saved = copy.save(); !saved) return failure(saved.error());
  return path_texts(copy.roots());
}

// A plain folder joins the ordinary roots. A volume must be among those offered at this moment and
// goes through approve_volume, which insists on the whole-Mac mode.
Outcome grant_body(Session& copy, const Ticket& ticket, const std::string& path, bool volume,
                   const CandidateSource& candidates) {
  auto folder = validate_grant(path);
  if (!folder) return failure(folder.error());
  if (auto live = ticket.check(); !live) return failure(live.error());
  if (volume) {
    const auto offered = candidates();
    // The record from the fresh list is what gets approved, not the caller's path, so the mount id
    // stored with it is the present one.
    const auto found = std::ranges::find_if(
        offered, [&](const volumes::Volume& candidate) { return same_components(candidate.path, *folder); });
    if (found == offered.end()) return failure("assistant_path_denied");
    if (auto approved = approve_volume(copy.store, *found); !approved) return failure(approved.error());
  } else if (!held(copy.store.roots, *folder)) {
    copy.store.roots.push_back(*folder);
  }
  // Permits issued under the earlier set of roots end here, even if the folder was already held
  // and the list did not change.
  copy.permits.clear();
  return saved_roots(copy);
}

Outcome whole_mac_body(Session& copy, const Ticket& ticket, const CandidateSource& candidates) {
  // The roots are worked out and the stop is checked before the store is touched, so a failure
  // leaves the earlier mode as it was.
  auto roots = whole_mac_roots(candidates);
  if (!roots) return failure(roots.error());
  if (auto live = ticket.check(); !live) return failure(live.error());
  // Switching the mode on starts afresh: volumes declined earlier are no longer remembered as
  // such.
  copy.store.declined_volumes.clear();
  copy.store.whole_volumes = candidates();
  copy.store.whole_roots = std::move(*roots);
  copy.store.whole_mac = true;
  return saved_roots(copy);
}

// Runs work on a copy of the open session under ticket and commits it.
TicketWork mutating(Assistant& assistant, std::function<Outcome(Session&, const Ticket&)> work) {
  return [slot = assistant.session(), generation = assistant.generation_counter(),
          work = std::move(work)](const Ticket& ticket) {
    return mutate_session(*slot, generation, ticket, [&](Session& copy) { return work(copy, ticket); });
  };
}

// Revokes path on the live session; the roots left.
std::expected<nlohmann::json, std::string> revoke_live(Assistant& assistant, const std::string& path) {
  // Works on the open session itself and not on a copy, so the revocation counts as soon as the
  // lock is released. The remaining roots are read under the same lock and therefore belong to
  // this very state.
  auto guard = assistant.session()->lock();
  if (!guard) return std::unexpected(std::string("file_io"));
  auto& open = **guard;
  if (!open) return std::unexpected(std::string("assistant_path_denied"));
  revoke_root(*open, path, assistant.policies()->consent_revision());
  return path_texts(open->roots());
}

}  // namespace

// Only for work that answers with an array of strings: get throws on anything else, the JSON null
// of a bare save included.
Reply texts_reply(std::function<void(std::expected<std::vector<std::string>, std::string>)> done) {
  return [done = std::move(done)](Outcome outcome) {
    if (!outcome) return done(std::unexpected(std::move(outcome.error())));
    done(outcome->get<std::vector<std::string>>());
  };
}

std::expected<std::vector<std::filesystem::path>, std::string> whole_mac_roots(const CandidateSource& candidates) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::unexpected(std::string("assistant_path_denied"));
  auto canonical = velun_platform::files::canonical(home);
  if (!canonical) return std::unexpected(std::string("file_io"));
  auto walked = inspect_path(*canonical, true);
  if (!walked) return std::unexpected(walked.error());
  // The home folder has to stay in front: revoke_root takes the first whole root as the one whose
  // removal ends the mode. Volumes are appended behind it.
  std::vector<std::filesystem::path> out{*walked};
  for (const auto& volume : candidates()) out.emplace_back(volume.path);
  return out;
}

std::expected<std::vector<std::filesystem::path>, std::string> whole_mac_roots() {
  return whole_mac_roots(volumes::candidates);
}

std::expected<void, std::string> approve_volume(Store& store, const volumes::Volume& volume) {
  // A volume can be approved only as part of the whole-Mac mode; the store is left untouched
  // otherwise.
  if (!store.whole_mac) return std::unexpected(std::string("assistant_path_denied"));
  // Erasing before appending replaces an older record of the same path, perhaps with another mount
  // id, instead of adding a second one. It also takes back an earlier refusal: a volume listed as
  // declined leaves that list and stands once among the approved.
  std::erase_if(store.whole_roots, [&](const auto& root) { return same_components(root, volume.path); });
  const auto same_path = [&](const volumes::Volume& record) { return record.path == volume.path; };
  std::erase_if(store.whole_volumes, same_path);
  std::erase_if(store.declined_volumes, same_path);
  store.whole_roots.emplace_back(volume.path);
  store.whole_volumes.push_back(volume);
  return {};
}

void revoke_root(Session& session, const std::filesystem::path& path, std::atomic<std::uint64_t>& consent_revision) {
  consent_revision.fetch_add(1);
  // Every copy taken before now differs in instance, so that it merges on
  // commit instead of bringing the grant back.
  session.instance = uuid::to_string(uuid::random_v4());
  // Goes for all permits and for the chosen project upload, whichever root is revoked; neither is
  // tested for lying under path.
  session.permits.clear();
  session.project_upload.reset();
  session.project_owner.reset();
  auto& store = session.store;
  // Revoking the first whole root, the home folder, ends the mode with all its volumes. With whole
  // roots of home and /Volumes/A, revoking home clears both, and the loop below finds no volume to
  // decline. Revoking /Volumes/A keeps the mode on and records that volume as declined.
  if (!store.whole_roots.empty() && same_components(store.whole_roots.front(), path)) {
    store.whole_mac = false;
    store.whole_roots.clear();
    store.whole_volumes.clear();
  }
  const auto same = [&](const auto& root) { return same_components(root, path); };
  std::erase_if(store.roots, same);
  std::erase_if(store.whole_roots, same);
  // Has to run before whole_volumes is pruned, as the record with its mount id is copied from
  // there. Without it offer_volumes would offer the volume again at once.
  for (const auto& volume : store.whole_volumes) {
    if (same_components(volume.path, path)) store.declined_volumes.push_back(volume);
  }
  std::erase_if(store.whole_volumes, [&](const volumes::Volume& volume) { return same(volume.path); });
}

GrantSetup grant_setup(const Assistant& assistant, std::shared_ptr<Workers> workers) {
  // A revoke forgets the consents to read contents of the roots it took away.
  ConsentForget forget = [policies = assistant.policies()](const Session& copy, bool all) {
    return content::forget_consent(*policies, content_facts(copy), all);
  };
  return GrantSetup{std::move(workers), volumes::candidates, std::move(forget), CloseWait{}};
}

void grant_root(Assistant& assistant, const GrantSetup& setup, std::string path, bool volume, Reply reply) {
  // The candidates are copied into the closure because setup is a reference that need not last
  // until the work runs.
  auto work = [path = std::move(path), volume, candidates = setup.candidates](Session& copy, const Ticket& ticket) {
    return grant_body(copy, ticket, path, volume, candidates);
  };
  // A new generation before anything is checked: running work stops.
  disk_work(assistant, setup.workers, mutating(assistant, std::move(work)), std::move(reply));
}

void revoke_grant(Assistant& assistant, const GrantSetup& setup, std::string path, Reply reply) {
  // Stops running work, revokes in memory, and leaves the slow part, forgetting consents and
  // saving, to a worker. An error from that part therefore does not mean that the root is still
  // granted.
  assistant.cancel_work();
  // The revocation stands in memory before anything can fail.
  auto roots = revoke_live(assistant, path);
  if (!roots) return reply(std::unexpected(std::move(roots.error())));
  // Taken after the revocation, so forget sees the session without the root.
  auto copy = copy_session(*assistant.session());
  if (!copy) return reply(std::unexpected(std::move(copy.error())));
  // The assistant is captured by reference and has to outlive this job; setup, the copy and the
  // roots are held by value.
  setup.workers->blocking([&assistant, setup, copy = std::move(*copy), roots = std::move(*roots), reply]() {
    // The result is kept and not acted on yet: a failure to forget consents must not keep the
    // revocation from being saved.
    auto forgotten = setup.forget(copy, false);
    // Bounded as closing is: a body that never ends must not hold the
    // revoke forever. Repeating the revoke saves it later.
    if (!wait_for_disk(assistant, setup.wait)) return reply(failure("assistant_disk_busy"));
    // The session already lacks the root, so this work has nothing to change and just saves. Its
    // null is replaced by the roots in the reply.
    auto save = mutating(assistant, [](Session& live, const Ticket&) -> Outcome {
      if (auto saved = live.save(); !saved) return failure(saved.error());
      return nullptr;
    });
    disk_work(assistant, setup.workers, std::move(save), [reply, forgotten, roots](Outcome saved) {
      // A failed save is reported ahead of a failed forget. The roots are answered only if both
      // succeeded.
      if (!saved) return reply(std::move(saved));
      if (!forgotten) return reply(failure(forgotten.error()));
      reply(roots);
    });
  });
}

void switch_whole_mac(Assistant& assistant, const GrantSetup& setup, Reply reply) {
  auto work = [candidates = setup.candidates](Session& copy, const Ticket& ticket) {
    return whole_mac_body(copy, ticket, candidates);
  };
  disk_work_for(assistant, setup.workers, std::nullopt, mutating(assistant, std::move(work)), std::move(reply));
}

void offer_volumes(Assistant& assistant, const std::shared_ptr<Workers>& workers, CandidateSource candidates,
                   std::optional<std::string> activity, Reply reply) {
  auto work = [candidates = std::move(candidates)](Session& copy) -> Outcome {
    nlohmann::json out = nlohmann::json::array();
    // Outside the whole-Mac mode there is nothing to offer, which is an empty array and not an
    // error.
    if (!copy.store.whole_mac) return out;
    const auto roots = copy.roots();
    for (const auto& volume : candidates()) {
      // A refusal holds for one mount: path and mount id must both match. A volume declined with
      // mount id 7 that comes back at the same path with id 9 is offered again.
      const bool declined = std::ranges::any_of(copy.store.declined_volumes, [&](const volumes::Volume& record) {
        return same_components(record.path, volume.path) && record.mount_id == volume.mount_id;
      });
      if (!declined && !held(roots, volume.path)) out.push_back(volume.path);
    }
    return out;
  };
  session_read_for(assistant, workers, activity, std::move(work), std::move(reply));
}

}  // namespace velun_lib::assistant
