// Recording sources in a policy in memory, and the questions asked of all
// accounts' sources.
#include <algorithm>

#include "assistant/content/content.hpp"
#include "assistant/content/recording.hpp"
#include "assistant/content/volume_identity/volume_identity.hpp"
#include "upload_source/upload_source.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant::content {
namespace files = velun_platform::files;
namespace {

// Lets a function returning any std::expected with a string error return a bare error code
// directly.
std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

bool same_path(std::string_view held, const fs::path& path) {
  return source_log::same_components(held, path.native());
}

// Folds with std::max, so it relies on Level ordering stricter values higher. An empty list gives
// back the level passed in.
Level strictest(const std::vector<Source>& list, Level level) {
  for (const auto& source : list) level = std::max(level, source.privacy);
  return level;
}

std::optional<Identity> parent_identity_of(const fs::path& path) {
  // A root such as "/" has no relative part and a bare file name has no parent part, so neither
  // has a folder to identify.
  if (!path.has_relative_path() || !path.has_parent_path()) return std::nullopt;
  return identity_of(path.parent_path());
}

}  // namespace

// Links are followed, so a link and its target get the same device and inode. An empty path or a
// failed status gives nothing, while an unknown volume still gives an identity, just without a
// UUID.
std::optional<Identity> identity_of(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  auto status = files::status_following(files::Place(path));
  if (!status) return std::nullopt;
  const auto volume = volume_identity::volume(path);
  return Identity{status->identity.device, status->identity.inode, volume.uuid, volume.persistent};
}

// Reads "dev:ino", so "5:10" gives device 5 and inode 10. The split is at the first colon, and
// both halves must parse or nothing is returned.
std::optional<RecordedIdentity> parse_recorded_identity(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto dev = upload_source::parse_decimal(text.substr(0, colon));
  const auto ino = upload_source::parse_decimal(text.substr(colon + 1));
  if (!dev || !ino) return std::nullopt;
  return RecordedIdentity{*dev, *ino};
}

namespace {

// remember_source with what is known of the file at path: its identity
// now, and its folder's, asked only when needed.
template <class ParentIdentity>
void remember_found_source(Policy& policy, const std::string& file_id, const fs::path& path, Level level,
                           const std::optional<Identity>& identity, ParentIdentity parent_identity) {
  // Indexing creates an empty list for a file id not seen before, so the first source needs no
  // separate case.
  auto& list = policy.sources[file_id];
  // A new path of a file takes the strictest level already held for its other paths: adding a copy
  // with a laxer level cannot give that copy weaker protection than the rest.
  const Level effective = strictest(list, level);
  // An entry matches when the path is the same and the identities do not contradict each other; an
  // unknown identity on either side counts as a match. Two known, different identities at one path
  // stay separate entries, so a file replaced in place does not overwrite the record of the
  // earlier one.
  const auto found = std::find_if(list.begin(), list.end(), [&](const Source& held) {
    return same_path(held.path, path) && (!identity || !held.identity || *held.identity == *identity);
  });
  if (found == list.end()) {
    list.push_back({path.native(), effective, identity, parent_identity()});
    return;
  }
  // The level of a held entry only ever rises here.
  found->privacy = std::max(found->privacy, effective);
  // Gaps are filled but a known identity is never replaced. The folder's identity is asked for
  // only when the entry lacks one, which spares a file system lookup.
  if (!found->identity) found->identity = identity;
  if (!found->parent_identity) found->parent_identity = parent_identity();
}

template <class ParentIdentity>
void remember_found_recorded_identity(Policy& policy, const std::string& file_id, const fs::path& path, Level level,
                                      const std::optional<RecordedIdentity>& recorded,
                                      const std::optional<Identity>& now, ParentIdentity parent_identity) {
  if (!recorded) return;
  // The recorded form holds only device and inode, so the volume starts out unknown and not
  // persistent.
  Identity identity{recorded->dev, recorded->ino, std::nullopt, false};
  // Only when the file now at the path has the same device and inode can its volume be taken as
  // the recorded file's. If 5:9 was recorded and 5:10 is there now, the volume stays unknown.
  if (now && now->dev == recorded->dev && now->ino == recorded->ino) {
    identity.volume = now->volume;
    identity.persistent = now->persistent;
  }
  auto& list = policy.sources[file_id];
  for (auto& held : list) {
    if (!same_path(held.path, path)) continue;
    // An entry for this path without an identity takes the recorded one instead of gaining a twin.
    // Entries with another identity are passed over, and a new one is added only if the loop finds
    // no place.
    if (!held.identity) {
      held.identity = identity;
      return;
    }
    if (*held.identity == identity) return;
  }
  list.push_back({path.native(), level, identity, parent_identity()});
}

}  // namespace

void remember_source(Policy& policy, const std::string& file_id, const fs::path& path, Level level) {
  // The folder lookup is passed as a function so that it runs only if an entry needs it.
  remember_found_source(policy, file_id, path, level, identity_of(path), [&] { return parent_identity_of(path); });
}

void remember_recorded_identity(Policy& policy, const std::string& file_id, const fs::path& path, Level level,
                                const std::optional<RecordedIdentity>& recorded) {
  // Checked here as well because identity_of would otherwise query the file system for nothing.
  if (!recorded) return;
  remember_found_recorded_identity(policy, file_id, path, level, recorded, identity_of(path),
                                   [&] { return parent_identity_of(path); });
}

void remember_found(Policy& policy, const std::string& file_id, const fs::path& path, Level level,
                    const std::optional<RecordedIdentity>& recorded, const Found& found) {
  // Uses what the caller has already found, so this path makes no file system lookups of its own.
  const auto parent = [&] { return found.parent; };
  // The present identity goes in first, then the recorded one. With 5:10 present and 5:9 recorded
  // the file ends with two entries; with no present identity, the entry just added takes 5:9 and
  // there is one.
  remember_found_source(policy, file_id, path, level, found.identity, parent);
  remember_found_recorded_identity(policy, file_id, path, level, recorded, found.identity, parent);
}

// Gathers the policy path of every account in the store's folder, makes sure each can be read or
// its log can stand in, then asks the logs. An error means the question could not be answered, and
// must not be read as "not protected".
std::expected<bool, std::string> Policies::protected_all(const SessionFacts& session, const fs::path& path,
                                                         std::span<const Identity> identities) {
  if (!session.store_path.has_parent_path()) return fail("file_io");
  const fs::path own = policy_path(session.store_path);
  std::vector<fs::path> candidates{own};
  std::error_code error;
  fs::directory_iterator entries(session.store_path.parent_path(), error);
  if (error) return fail("file_io");
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // the check of error after it tells the two apart.
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (name.ends_with(".content.json")) candidates.push_back(it->path());
    // A log without its policy file still names an account: "a.sources.jsonl" adds
    // "a.content.json".
    if (name.ends_with(".sources.jsonl")) {
      candidates.push_back(it->path().parent_path() /
                           (name.substr(0, name.size() - std::string_view(".sources.jsonl").size()) + ".content.json"));
    }
  }
  if (error) return fail("file_io");
  // std::unique drops only adjacent repeats, so the sort must come first. One account can be
  // listed by its policy file, by its log and as the session's own.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  for (const auto& candidate : candidates) {
    auto fetched = policy_file(candidate);
    if (fetched) continue;
    // An account whose upload sources were lost has nothing to fall back on.
    if (candidate == own || fetched.error() != "assistant_content_policy_corrupt" || unrecorded.contains(candidate))
      return std::unexpected(fetched.error());
    const fs::path log_path = source_log::path(candidate);
    if (!fs::exists(log_path, error)) return std::unexpected(fetched.error());
    // The log alone, read against an empty policy: the damaged policy file
    // holds no sources of its own.
    auto guard = logs.lock();
    if (!guard) return fail("file_io");
    auto& cached = **guard;
    Policy scratch;
    if (auto log = cached.find(candidate); log != cached.end()) {
      if (auto refreshed = log->second.refresh(candidate, scratch); !refreshed)
        return std::unexpected(refreshed.error());
    } else {
      auto opened = source_log::Log::open(candidate, false);
      if (!opened) return std::unexpected(opened.error());
      // Kept in the shared map because the loop below looks for each candidate's log there.
      cached.emplace(candidate, std::move(*opened));
    }
  }

  auto guard = logs.lock();
  if (!guard) return fail("file_io");
  for (const auto& candidate : candidates) {
    auto log = (*guard)->find(candidate);
    if (log != (*guard)->end() && log->second.is_protected(path, identities)) return true;
  }
  return false;
}

std::expected<std::vector<source_log::Key>, std::string> source_keys(SharedPolicies& shared,
                                                                     const SessionFacts& session,
                                                                     const fs::path& path) {
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  const fs::path own = policy_path(session.store_path);
  // Fetching the policy comes before the log lookup, and a log still absent afterwards is an
  // error, not an empty list of keys.
  if (auto policy = (*registry)->policy_file(own); !policy) return std::unexpected(policy.error());
  auto guard = (*registry)->logs.lock();
  if (!guard) return fail("file_io");
  auto log = (*guard)->find(own);
  if (log == (*guard)->end()) return fail("file_io");
  return log->second.under(path);
}

}  // namespace velun_lib::assistant::content
