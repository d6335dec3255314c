// Loading a policy together with its source log, and rebuilding a damaged
// log from the lines that can still be read.
#include <algorithm>
#include <functional>

#include "assistant/content/content.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant::content::source_log {
namespace files = velun_platform::files;
namespace {

constexpr const char* kCorrupt = "assistant_content_policy_corrupt";

bool on_disk(const fs::path& path) { return files::status(files::Place(path)).has_value(); }

// Appends source unless a listed one matches it.
template <class Match>
void add_unless(std::vector<Source>& list, const Source& source, Match match) {
  if (std::none_of(list.begin(), list.end(), [&](const Source& held) { return match(held, source); }))
    list.push_back(source);
}

}  // namespace

std::expected<std::pair<Policy, Log>, std::string> load(const fs::path& policy_path) {
  const fs::path copies[] = {policy_path, fs::path(policy_path.native() + ".bak")};
  const bool log_exists = on_disk(path(policy_path));
  std::vector<Policy> candidates;
  for (const auto& copy : copies) {
    auto text = files::read_file(files::Place(copy));
    if (!text) continue;
    if (!log_exists && declares_log(*text)) return std::unexpected(std::string(kCorrupt));
    if (auto parsed = parse_policy_file(*text)) candidates.push_back(std::move(*parsed));
  }
  Policy policy;
  if (candidates.empty()) {
    // A damaged policy is never replaced by an empty one.
    if (on_disk(copies[0]) || on_disk(copies[1])) return std::unexpected(std::string(kCorrupt));
  } else {
    policy = std::move(candidates.front());
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      for (const auto& [file_id, list] : candidates[i].sources) {
        auto& into = policy.sources[file_id];
        for (const auto& source : list) add_unless(into, source, std::equal_to<Source>());
      }
    }
  }
  auto log = Log::open(policy_path, false);
  if (!log) return std::unexpected(log.error());
  log->merge(policy);
  if (auto saved = log->save_inner(policy_path, policy, true); !saved) return std::unexpected(saved.error());
  return std::pair<Policy, Log>(std::move(policy), std::move(*log));
}

std::expected<Log, std::string> repair_sources(const fs::path& policy_path, Policy& policy) {
  auto text = files::read_file(files::Place(path(policy_path)));
  // Only a missing log is an empty one: a log that cannot be read is never
  // compacted over.
  if (!text && text.error().kind != files::Error::Kind::not_found) return std::unexpected(std::string("file_io"));
  const std::string_view all = text ? std::string_view(*text) : std::string_view();
  std::size_t start = 0;
  for (std::size_t end = all.find('\n'); end != std::string_view::npos; end = all.find('\n', start)) {
    auto record = parse_line(all.substr(start, end - start));
    start = end + 1;
    if (!record) continue;
    add_unless(policy.sources[record->file_id], record->source, std::equal_to<Source>());
  }
  std::map<Key, Source> committed;
  for (const auto& [file_id, list] : policy.sources)
    for (std::uint64_t slot = 0; slot < list.size(); ++slot) committed.emplace(Key{file_id, slot}, list[slot]);
  auto log = Log::from(std::move(committed));
  if (!log) return log;
  if (auto compacted = log->compact(policy_path); !compacted) return std::unexpected(compacted.error());
  return log;
}

std::expected<Log, std::string> repair(const fs::path& policy_path, Policy& policy) {
  auto log = repair_sources(policy_path, policy);
  if (!log) return log;
  if (auto saved = log->save_inner(policy_path, policy, true); !saved) return std::unexpected(saved.error());
  return log;
}

}  // namespace velun_lib::assistant::content::source_log
