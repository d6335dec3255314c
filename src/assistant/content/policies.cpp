// The process-wide policy registry: one cached policy and source log per
// policy file, checked against the disk on every fetch.
#include "assistant/content/content.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant::content {
namespace files = velun_platform::files;
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

}  // namespace

std::shared_ptr<SharedPolicies> SharedPolicies::shared() {
  static const std::shared_ptr<SharedPolicies> instance = std::make_shared<SharedPolicies>();
  return instance;
}

fs::path policy_path(const fs::path& store_path) {
  fs::path out = store_path;
  out.replace_extension("content.json");
  return out;
}

std::expected<std::reference_wrapper<Policy>, std::string> Policies::policy_file(const fs::path& policy_path) {
  if (unrecorded.contains(policy_path)) return fail("assistant_content_policy_corrupt");
  if (!policies.contains(policy_path)) {
    auto loaded = source_log::load(policy_path);
    if (!loaded) return std::unexpected(loaded.error());
    auto guard = logs.lock();
    if (!guard) return fail("file_io");
    (*guard)->insert_or_assign(policy_path, std::move(loaded->second));
    policies.insert_or_assign(policy_path, std::move(loaded->first));
  }
  // The file is only checked: the cached policy stays authoritative, and a
  // deleted file is written again by the next save.
  if (files::status(files::Place(policy_path))) {
    auto text = files::read_file(files::Place(policy_path));
    if (!text || !parse_policy_file(*text)) return fail("assistant_content_policy_corrupt");
  }
  {
    auto guard = logs.lock();
    if (!guard) return fail("file_io");
    auto& cached = **guard;
    if (auto log = cached.find(policy_path); log != cached.end()) {
      auto policy = policies.find(policy_path);
      if (policy == policies.end()) return fail("file_io");
      if (auto refreshed = log->second.refresh(policy_path, policy->second); !refreshed)
        return std::unexpected(refreshed.error());
    }
  }
  auto policy = policies.find(policy_path);
  if (policy == policies.end()) return fail("file_io");
  return std::ref(policy->second);
}

std::expected<void, std::string> Policies::save_file(const fs::path& policy_path,
                                                     std::atomic<std::uint64_t>& revision) {
  auto policy = policies.find(policy_path);
  if (policy == policies.end()) return fail("file_io");
  auto guard = logs.lock();
  if (!guard) return fail("file_io");
  auto& cached = **guard;
  auto log = cached.find(policy_path);
  if (log == cached.end()) {
    auto opened = source_log::Log::open(policy_path, false);
    if (!opened) return std::unexpected(opened.error());
    log = cached.emplace(policy_path, std::move(*opened)).first;
  }
  revision.fetch_add(1);
  return log->second.save_inner(policy_path, policy->second, true);
}

std::expected<std::reference_wrapper<Policy>, std::string> SharedPolicies::policy(Policies& registry,
                                                                                const SessionFacts& session) {
  return registry.policy_file(policy_path(session.store_path));
}

std::expected<void, std::string> SharedPolicies::save(Policies& registry, const SessionFacts& session) {
  consent_revision_.fetch_add(1);
  return registry.save_file(policy_path(session.store_path), consent_revision_);
}

std::expected<void, std::string> SharedPolicies::save_revocation(Policies& registry, const SessionFacts& session) {
  return save(registry, session);
}

std::expected<void, std::string> preflight(SharedPolicies& shared, const SessionFacts& session) {
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  auto policy = (*registry)->policy_file(policy_path(session.store_path));
  if (!policy) return std::unexpected(policy.error());
  return {};
}

std::expected<void, std::string> backfill_session(SharedPolicies& shared, const SessionFacts& session) {
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  const fs::path path = policy_path(session.store_path);
  auto policy = (*registry)->policy_file(path);
  if (!policy) return std::unexpected(policy.error());
  bootstrap(policy->get(), session);
  // No consent outlives the session it was given in, not even one whose
  // forgetting at the close failed or never ran.
  policy->get().consents.clear();
  shared.consent_revision().fetch_add(1);
  return (*registry)->save_file(path, shared.consent_revision());
}

}  // namespace velun_lib::assistant::content
