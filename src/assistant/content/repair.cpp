// Rebuilding damaged account sources from the evidence that survives, and
// raising the sources of cloud files whose folder becomes private.
#include <algorithm>

#include "assistant/content/content.hpp"
#include "assistant/content/recording.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant::content {
namespace files = velun_platform::files;
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// line_length fails only when the file id or the path is not UTF-8, so measuring a blank record
// that carries the name as its file id serves as the test.
bool utf8_name(const std::string& name) {
  return source_log::line_length({name, 0, Source{}}).has_value();
}

// Appends the inline sources (older layout) of the policy file and its
// backup; a missing or damaged copy is passed over.
void take_inline_sources(Policy& rebuilt, const fs::path& policy_path) {
  // The policy file is read first and its backup second, so for one file id the sources of the
  // policy file take the lower positions in the list.
  for (const fs::path& copy : {policy_path, fs::path(policy_path.native() + ".bak")}) {
    auto text = files::read_file(files::Place(copy));
    if (!text) continue;
    auto parsed = parse_policy_file(*text);
    if (!parsed) continue;
    for (auto& [file_id, list] : parsed->sources) {
      auto& into = rebuilt.sources[file_id];
      into.insert(into.end(), list.begin(), list.end());
    }
  }
}

}  // namespace

// A successful result holds the session's own store path and one .json path for each UUID that
// starts a file name in the folder. Both <uuid>.content.json and <uuid>.sources.jsonl give
// <uuid>.json, so an account is listed even when its .json file itself is gone.
std::expected<std::vector<fs::path>, std::string> account_journals(const SessionFacts& session) {
  if (!session.store_path.has_parent_path()) return fail("file_io");
  const fs::path folder = session.store_path.parent_path();
  std::vector<fs::path> out{session.store_path};
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return fail("file_io");
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (!utf8_name(name)) continue;
    const std::string stem = name.substr(0, name.find('.'));
    if (uuid::parse(stem)) out.push_back(folder / (stem + ".json"));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it had
  // finished; this check keeps a partial list from passing as the whole one.
  if (error) return fail("file_io");
  // Several files of one account give the same path, and unique drops only neighbours that are
  // equal, so the list is sorted first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::expected<void, std::string> repair_account_sources(Policies& registry, std::atomic<std::uint64_t>& revision,
                                                        const SessionFacts& account,
                                                        std::span<const upload_journal::Record> records, bool own) {
  Policy rebuilt;
  bootstrap(rebuilt, account);
  FolderLookups lookups;
  for (const auto& record : records) {
    if (record.queued) continue;
    if (auto upload = upload_source(record, lookups)) record_upload(rebuilt, *upload, lookups);
  }
  const fs::path path = policy_path(account.store_path);
  take_inline_sources(rebuilt, path);
  // A failure here returns before the registry is touched, so the cached log and policy stay as
  // they were.
  auto log = own ? source_log::repair(path, rebuilt) : source_log::repair_sources(path, rebuilt);
  if (!log) return std::unexpected(log.error());
  {
    auto guard = registry.logs.lock();
    if (!guard) return fail("file_io");
    (*guard)->insert_or_assign(path, std::move(*log));
  }
  // emplace would keep an entry that is already there, so the old policy has to go first. With own
  // false it is dropped and not replaced.
  registry.policies.erase(path);
  if (own) registry.policies.emplace(path, std::move(rebuilt));
  registry.unrecorded.erase(path);
  revision.fetch_add(1);
  return {};
}

std::expected<void, std::string> protect_account_sources(Policies& registry, std::atomic<std::uint64_t>& revision,
                                                         const fs::path& data_dir, std::string_view user_id,
                                                         std::span<const std::string> file_ids, Privacy level) {
  if (file_ids.size() > kMaxProtectedFiles || level == Privacy::standard) return fail("invalid_request");
  // Every id is checked before the first source changes, so one bad id leaves the whole policy as
  // it was.
  if (!std::all_of(file_ids.begin(), file_ids.end(), [](const std::string& id) { return uuid::parse(id).has_value(); }))
    return fail("invalid_request");
  auto path = account_policy_path(data_dir, user_id);
  if (!path) return std::unexpected(path.error());
  auto policy = registry.policy_file(*path);
  if (!policy) return std::unexpected(policy.error());
  bool changed = false;
  for (const auto& file_id : file_ids) {
    auto list = policy->get().sources.find(file_id);
    if (list == policy->get().sources.end()) continue;
    for (auto& source : list->second) {
      // A vault source is never lowered, and one already at the level does not count as a change.
      // A source with no privacy set is raised just like a standard one.
      if (source.privacy == Privacy::vault || source.privacy == level) continue;
      source.privacy = level;
      changed = true;
    }
  }
  if (!changed) return {};
  return registry.save_file(*path, revision);
}

}  // namespace velun_lib::assistant::content
