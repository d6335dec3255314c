// Sources following the assistant's moves and renames, and the batches that
// write a whole plan's moves at once.
#include "assistant/content/content.hpp"

namespace velun_lib::assistant::content {
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// A copy of a changed source with its key, kept until all moves are worked out so that the log is
// changed in one pass under its lock.
struct Staged {
  source_log::Key key;
  Source source;
};

// The path moved from old_path to new_path when it lies at or below
// old_path (by components, so a/b never matches a/bc); nothing otherwise.
std::optional<fs::path> moved(const fs::path& path, const fs::path& old_path, const fs::path& new_path) {
  const auto at = source_log::components(path);
  const auto from = source_log::components(old_path);
  // The size test comes first because equal reads from.size() components of the path. Moving /a/b
  // to /x turns /a/b/c into /x/c: three components match and only c is appended. A path equal to
  // old_path becomes new_path itself.
  if (at.size() < from.size() || !std::equal(from.begin(), from.end(), at.begin())) return std::nullopt;
  fs::path out = new_path;
  for (auto rest = at.begin() + static_cast<std::ptrdiff_t>(from.size()); rest != at.end(); ++rest) out /= *rest;
  return out;
}

// Needs the policy to have been fetched, as a log that is not cached is an error. It takes the
// logs lock itself and returns copies of the keys, so the caller must not hold that lock.
std::expected<std::vector<source_log::Key>, std::string> keys_under(Policies& registry, const fs::path& policy_path,
                                                                   const fs::path& folder) {
  auto guard = registry.logs.lock();
  if (!guard) return fail("file_io");
  auto log = (*guard)->find(policy_path);
  if (log == (*guard)->end()) return fail("file_io");
  return log->second.under(folder);
}

// The active batch of the session's cached log, after fetching its policy.
// Runs f(log) under the logs lock.
template <class F>
auto with_log(Policies& registry, const fs::path& policy_path, F f) -> decltype(f(std::declval<source_log::Log&>())) {
  if (auto policy = registry.policy_file(policy_path); !policy) return std::unexpected(policy.error());
  auto guard = registry.logs.lock();
  if (!guard) return fail("file_io");
  auto log = (*guard)->find(policy_path);
  if (log == (*guard)->end()) return fail("file_io");
  return f(log->second);
}

}  // namespace

// Changes the paths in the cached policy first, then stages the same sources in the log, and saves
// only when no batch is open. Without given keys, a move finds its sources through the log's
// index, which still has the paths from before this call.
std::expected<void, std::string> rewrite_sources_selected(SharedPolicies& shared, const SessionFacts& session,
                                                          std::span<const Move> moves) {
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  const fs::path own = policy_path(session.store_path);
  auto fetched = (*registry)->policy_file(own);
  if (!fetched) return std::unexpected(fetched.error());
  Policy& policy = *fetched;
  std::vector<Staged> staged;
  for (const auto& move : moves) {
    std::vector<source_log::Key> keys;
    if (move.keys) {
      keys = *move.keys;
    } else {
      auto found = keys_under(**registry, own, move.from);
      if (!found) return std::unexpected(found.error());
      keys = std::move(*found);
    }
    for (const auto& key : keys) {
      auto list = policy.sources.find(key.first);
      // The second half of a key is a position in the file's source list, so a key that no longer
      // fits the policy is skipped.
      if (list == policy.sources.end() || key.second >= list->second.size()) continue;
      Source& source = list->second[key.second];
      // Given keys only name candidates: a source whose current path is not at or under move.from
      // stays unchanged.
      const auto target = moved(source.path, move.from, move.to);
      if (!target) continue;
      source.path = target->native();
      if (target->has_relative_path() && target->has_parent_path()) {
        // The parent is looked up at its new place; when no identity is found, the source keeps
        // the one it had.
        if (auto parent = identity_of(target->parent_path())) source.parent_identity = parent;
      }
      staged.push_back({key, source});
    }
  }
  bool in_batch = false;
  {
    auto guard = (*registry)->logs.lock();
    if (!guard) return fail("file_io");
    auto log = (*guard)->find(own);
    if (log == (*guard)->end()) return fail("file_io");
    // The revision moves before the first record is staged, so it has changed even if a later
    // stage call fails.
    shared.consent_revision().fetch_add(1);
    for (const auto& [key, source] : staged) {
      // Staging updates the log's memory and indexes but writes nothing. If two moves touched one
      // source, the later copy replaces the earlier one.
      if (auto done = log->second.stage(key, source); !done) return done;
    }
    in_batch = log->second.batch.has_value();
  }
  // With a batch open the moves stay in memory, and finish_rewrite_batch saves them together.
  if (in_batch) return {};
  return (*registry)->save_file(own, shared.consent_revision());
}

std::expected<void, std::string> rewrite_sources(SharedPolicies& shared, const SessionFacts& session,
                                                 const fs::path& old_path, const fs::path& new_path) {
  // With no keys given, every source the log has at or under old_path is taken.
  const Move move{old_path, new_path, std::nullopt};
  return rewrite_sources_selected(shared, session, std::span<const Move>(&move, 1));
}

std::expected<void, std::string> begin_rewrite_batch(SharedPolicies& shared, const SessionFacts& session,
                                                     const std::string& id) {
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  return with_log(**registry, policy_path(session.store_path),
                  [&](source_log::Log& log) -> std::expected<void, std::string> {
                    // Beginning again with the same id succeeds and changes nothing; a different
                    // id is refused until the open batch ends.
                    if (log.batch && *log.batch != id) return fail("assistant_busy");
                    log.batch = id;
                    return {};
                  });
}

std::expected<void, std::string> finish_rewrite_batch(SharedPolicies& shared, const SessionFacts& session,
                                                      const std::string& id) {
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  const fs::path own = policy_path(session.store_path);
  // The batch mark has to go before the save, because the log holds back moved sources while a
  // batch is set. With no batch open this step passes and the save still runs.
  auto cleared = with_log(**registry, own, [&](source_log::Log& log) -> std::expected<void, std::string> {
    if (log.batch && *log.batch != id) return fail("assistant_busy");
    log.batch.reset();
    return {};
  });
  if (!cleared) return cleared;
  auto saved = (*registry)->save_file(own, shared.consent_revision());
  if (saved) return saved;
  // The batch stays open so that a later finish can write its records.
  auto guard = (*registry)->logs.lock();
  if (!guard) return fail("file_io");
  if (auto log = (*guard)->find(own); log != (*guard)->end()) log->second.batch = id;
  return saved;
}

std::expected<void, std::string> finish_pending_batch(SharedPolicies& shared, const SessionFacts& session) {
  std::optional<std::string> active;
  {
    // The registry lock ends with this block, since finish_rewrite_batch takes it again itself.
    auto registry = shared.registry().lock();
    if (!registry) return fail("file_io");
    auto found = with_log(**registry, policy_path(session.store_path),
                          [](source_log::Log& log) -> std::expected<std::optional<std::string>, std::string> {
                            return log.batch;
                          });
    if (!found) return std::unexpected(found.error());
    active = *found;
  }
  if (!active) return {};
  return finish_rewrite_batch(shared, session, *active);
}

}  // namespace velun_lib::assistant::content
