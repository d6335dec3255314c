// Recording downloaded files as sources of their cloud files.
#include <system_error>

#include "assistant/content/content.hpp"
#include "assistant/content/recording.hpp"

namespace velun_lib::assistant::content {
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

}  // namespace

std::expected<bool, std::string> protect_download(const fs::path& data_dir, const std::string& user_id,
                                                  const std::string& file_id, const fs::path& path, bool encrypted) {
  auto policy_path = account_policy_path(data_dir, user_id);
  if (!policy_path) return std::unexpected(policy_path.error());
  if (auto made = make_policy_folder(*policy_path); !made) return std::unexpected(made.error());
  const auto shared = SharedPolicies::shared();
  auto registry = shared->registry().lock();
  if (!registry) return fail("file_io");
  if (!encrypted) {
    return record_in_log(**registry, shared->consent_revision(), *policy_path, {file_id},
                         [&](Policy& small) { remember_source(small, file_id, path, Privacy::standard); });
  }
  auto policy = (*registry)->policy_file(*policy_path);
  if (!policy) return std::unexpected(policy.error());
  remember_source(policy->get(), file_id, path, Privacy::private_);
  if (auto saved = (*registry)->save_file(*policy_path, shared->consent_revision()); !saved)
    return std::unexpected(saved.error());
  return true;
}

}  // namespace velun_lib::assistant::content
