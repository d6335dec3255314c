// The content work of the content commands: sources looked up, imported and
// updated by the page, and the copy step of tracking a copy. The commands
// themselves (locks, tickets, the disk claim) belong to the assistant.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "assistant/content/content.hpp"
#include "uuid/uuid.hpp"

namespace velun_lib::assistant::content {
namespace {

using nlohmann::json;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// A record's field by key, or by position in its two-element array form
// (the argument decoder has checked the shape).
const json& field(const json& element, const char* key, std::size_t position) {
  return element.is_array() ? element.at(position) : element.at(key);
}

// The identities of path and of each folder above it that can be read.
std::vector<Identity> identities_up(const fs::path& path) {
  std::vector<Identity> out;
  for (fs::path at = path;; at = at.parent_path()) {
    if (auto identity = identity_of(at)) out.push_back(*identity);
    if (!at.has_relative_path()) break;
  }
  return out;
}

std::expected<void, std::string> import_sources(Policy& policy, const SessionFacts& session,
                                                const std::vector<json>& imports) {
  for (const auto& element : imports) {
    const auto& file_id = field(element, "fileId", 0).get_ref<const std::string&>();
    if (!uuid::parse(file_id)) return fail("invalid_request");
    auto expanded = session.expand(field(element, "path", 1).get_ref<const std::string&>());
    if (!expanded) return std::unexpected(expanded.error());
    std::error_code error;
    fs::path path = fs::canonical(*expanded, error);
    if (error) path = *expanded;
    remember_source(policy, file_id, path, std::nullopt);
  }
  return {};
}

// Levels never drop: a level below the known one changes nothing.
void update_levels(Policy& policy, const std::vector<json>& updates) {
  for (const auto& element : updates) {
    const auto& file_id = field(element, "fileId", 0).get_ref<const std::string&>();
    const auto level = parse_privacy(field(element, "privacyLevel", 1).get_ref<const std::string&>());
    auto list = policy.sources.find(file_id);
    if (list == policy.sources.end()) continue;
    std::vector<fs::path> paths;
    for (const auto& source : list->second) paths.push_back(source.path);
    for (const auto& path : paths) remember_source(policy, file_id, path, level);
  }
}

std::vector<SourceRef> all_sources(const Policy& policy) {
  std::vector<SourceRef> out;
  for (const auto& [file_id, list] : policy.sources)
    for (const auto& source : list) out.push_back({file_id, source.path, source.privacy});
  return out;
}

// The protected sources related to a file: in its folder or a folder above
// it, or matching one of its identities.
std::expected<std::vector<SourceRef>, std::string> related_sources(Policies& registry, const SessionFacts& session,
                                                                  const fs::path& resolved,
                                                                  std::span<const Identity> identities) {
  const fs::path own = policy_path(session.store_path);
  std::vector<source_log::Key> keys;
  {
    auto guard = registry.logs.lock();
    if (!guard) return fail("file_io");
    auto log = (*guard)->find(own);
    if (log == (*guard)->end()) return fail("file_io");
    keys = log->second.related(resolved, identities);
  }
  auto policy = SharedPolicies::policy(registry, session);
  if (!policy) return std::unexpected(policy.error());
  std::vector<SourceRef> out;
  for (const auto& [file_id, slot] : keys) {
    auto list = policy->get().sources.find(file_id);
    if (list == policy->get().sources.end() || slot >= list->second.size()) continue;
    const Source& source = list->second[slot];
    out.push_back({file_id, source.path, source.privacy});
  }
  return out;
}

}  // namespace

std::string SourceRef::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["fileId"] = file_id;
  out["path"] = path;
  out["privacyLevel"] = level ? nlohmann::ordered_json(privacy_text(*level)) : nlohmann::ordered_json(nullptr);
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<std::vector<SourceRef>, std::string> content_sources(
    SharedPolicies& shared, Policies& registry, const SessionFacts& session,
    const std::optional<std::vector<json>>& updates, const std::optional<std::vector<json>>& imports,
    const std::optional<std::string>& path) {
  std::optional<fs::path> resolved;
  std::vector<Identity> identities;
  if (path) {
    auto found = session.resolve(*path, false);
    if (!found) return std::unexpected(found.error());
    resolved = std::move(*found);
    identities = identities_up(*resolved);
  }
  auto policy = SharedPolicies::policy(registry, session);
  if (!policy) return std::unexpected(policy.error());
  if (updates || imports) {
    // The changes are made on a copy: a refused element leaves nothing of
    // the elements before it in the cached policy.
    Policy changed = policy->get();
    bootstrap(changed, session);
    if (imports) {
      if (auto done = import_sources(changed, session, *imports); !done) return std::unexpected(done.error());
    }
    if (updates) update_levels(changed, *updates);
    if (changed.consents != policy->get().consents || changed.sources != policy->get().sources) {
      policy->get() = std::move(changed);
      if (auto saved = shared.save(registry, session); !saved) return std::unexpected(saved.error());
    }
  }
  if (resolved) return related_sources(registry, session, *resolved, identities);
  auto now = SharedPolicies::policy(registry, session);
  if (!now) return std::unexpected(now.error());
  return all_sources(now->get());
}

std::expected<void, std::string> remember_copy(SharedPolicies& shared, Policies& registry,
                                               const SessionFacts& session, const std::string& file_id,
                                               const fs::path& path, Level level) {
  auto policy = SharedPolicies::policy(registry, session);
  if (!policy) return std::unexpected(policy.error());
  remember_source(policy->get(), file_id, path, level);
  return shared.save(registry, session);
}

}  // namespace velun_lib::assistant::content
