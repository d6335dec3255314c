// Recording downloaded files as sources of their cloud files.
#include <system_error>

#include "assistant/content/content.hpp"
#include "uuid/uuid.hpp"

namespace velun_lib::assistant::content {
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// Records into the source log alone, without reading or writing the policy
// file: frequent unencrypted transfers append one line at most. A log that
// cannot be opened records nothing and is not an error.
std::expected<bool, std::string> record_in_log(Policies& registry, std::atomic<std::uint64_t>& revision,
                                               const fs::path& policy_path, const std::string& file_id,
                                               const std::function<void(Policy&)>& record) {
  auto guard = registry.logs.lock();
  if (!guard) return fail("file_io");
  auto& cached = **guard;
  auto log = cached.find(policy_path);
  if (log == cached.end()) {
    auto opened = source_log::Log::open(policy_path, false);
    if (!opened) return false;
    log = cached.emplace(policy_path, std::move(*opened)).first;
  }
  Policy discarded;
  if (auto refreshed = log->second.refresh(policy_path, discarded); !refreshed)
    return std::unexpected(refreshed.error());
  Policy small;
  log->second.merge_file(file_id, small);
  record(small);
  if (auto saved = log->second.save_inner(policy_path, small, false); !saved) return std::unexpected(saved.error());
  for (const auto& source : small.sources[file_id]) {
    if (source.privacy != Privacy::standard) {
      revision.fetch_add(1);
      break;
    }
  }
  if (auto policy = registry.policies.find(policy_path); policy != registry.policies.end())
    policy->second.sources[file_id] = small.sources[file_id];
  return true;
}

}  // namespace

std::expected<bool, std::string> protect_download(const fs::path& data_dir, const std::string& user_id,
                                                  const std::string& file_id, const fs::path& path, bool encrypted) {
  if (!uuid::parse(user_id)) return fail("invalid_request");
  const fs::path policy_path = data_dir / "assistant" / (user_id + ".content.json");
  std::error_code error;
  fs::create_directories(policy_path.parent_path(), error);
  if (error) return fail("file_io");
  const auto shared = SharedPolicies::shared();
  auto registry = shared->registry().lock();
  if (!registry) return fail("file_io");
  if (!encrypted) {
    return record_in_log(**registry, shared->consent_revision(), policy_path, file_id,
                         [&](Policy& small) { remember_source(small, file_id, path, Privacy::standard); });
  }
  auto policy = (*registry)->policy_file(policy_path);
  if (!policy) return std::unexpected(policy.error());
  remember_source(policy->get(), file_id, path, Privacy::private_);
  if (auto saved = (*registry)->save_file(policy_path, shared->consent_revision()); !saved)
    return std::unexpected(saved.error());
  return true;
}

}  // namespace velun_lib::assistant::content
