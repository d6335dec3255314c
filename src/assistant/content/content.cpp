// The upload journal's hand-over of upload sources, the session's copy
// records as sources, and the log-only recording that frequent standard
// transfers share.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "assistant/content/content.hpp"
#include "assistant/content/recording.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::content {
namespace files = velun_platform::files;
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

Level record_level(const upload_journal::Record& record) {
  const bool forbidden = record.version_intent && !record.version_intent->processing_allowed;
  return record.upload.encrypted || forbidden ? Privacy::private_ : Privacy::standard;
}

std::optional<RecordedIdentity> recorded_identity(const upload_journal::Record& record) {
  const auto pair = record.source_identity.device_inode();
  if (!pair) return std::nullopt;
  return RecordedIdentity{pair->first, pair->second};
}

// The record's path as the page's paths are taken: "~" and "~/..." from
// HOME; a path that is not absolute or has "." or ".." parts is refused.
std::optional<fs::path> absolute_source_path(std::string_view text) {
  fs::path out;
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    out = fs::path(home) / std::string(text.substr(std::min<std::size_t>(2, text.size())));
  } else {
    out = std::string(text);
  }
  if (!out.is_absolute()) return std::nullopt;
  // Read from the text, not a path object: a hand-over checks every record.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const auto part = text.substr(start, end - start);
    if (part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return out;
}

// Whether the path can be written in a source record at all (UTF-8 only).
bool writable(const std::string& file_id, std::string_view path) {
  return velun_platform::text::valid_utf8(file_id) && velun_platform::text::valid_utf8(path);
}

// A record the policy already holds: a source of its file id at its path
// with its recorded identity, a parent identity and a level at least as
// protective.
bool already_known(const Policy& policy, const UploadSource& upload) {
  const auto list = policy.sources.find(upload.file_id());
  if (list == policy.sources.end()) return false;
  return std::any_of(list->second.begin(), list->second.end(), [&](const Source& held) {
    if (!source_log::same_components(held.path, upload.expanded()) &&
        !source_log::same_components(held.path, upload.canonical()))
      return false;
    const bool same_recorded =
        upload.recorded ? held.identity && held.identity->dev == upload.recorded->dev &&
                              held.identity->ino == upload.recorded->ino
                        : !held.identity;
    const bool covered = held.privacy == upload.level ||
                         (held.privacy && *held.privacy != Privacy::standard);
    return same_recorded && held.parent_identity && covered;
  });
}

}  // namespace

std::optional<fs::path> FolderLookups::canonical(const fs::path& path) {
  std::error_code error;
  const fs::path name = path.filename();
  // A link in the last place is resolved by the full lookup, as is a path
  // without a name of its own ("/", "a/").
  const auto uncached = [&]() -> std::optional<fs::path> {
    auto resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
  };
  if (name.empty() || name == "." || name == ".." || !path.has_parent_path()) return uncached();
  const fs::path parent = path.parent_path();
  auto folder = canonical_folders_.find(parent.native());
  if (folder == canonical_folders_.end()) {
    auto resolved = fs::canonical(parent, error);
    folder = canonical_folders_.emplace(parent.native(), error ? std::nullopt : std::optional(std::move(resolved))).first;
  }
  // No folder, no file in it.
  if (!folder->second) return std::nullopt;
  const auto status = files::status(files::Place(path));
  if (!status) return std::nullopt;
  if (status->kind == files::Kind::link) return uncached();
  return *folder->second / name;
}

std::optional<Identity> FolderLookups::parent_identity(const fs::path& path) {
  if (!path.has_relative_path() || !path.has_parent_path()) return std::nullopt;
  const fs::path folder = path.parent_path();
  auto found = folder_identities_.find(folder.native());
  if (found == folder_identities_.end()) found = folder_identities_.emplace(folder.native(), identity_of(folder)).first;
  return found->second;
}

std::optional<UploadSource> upload_source(const upload_journal::Record& record, FolderLookups& lookups) {
  UploadSource out{&record, {}, {}, record_level(record), recorded_identity(record)};
  if (auto expanded = absolute_source_path(record.source_path)) {
    auto canonical = lookups.canonical(*expanded);
    out.missing = !canonical;
    if (expanded->native() != record.source_path) out.expanded_text = expanded->native();
    if (canonical && canonical->native() != out.expanded()) out.canonical_text = canonical->native();
  } else {
    // Only an absolute path with "." or ".." parts is taken in its canonical
    // form: a relative one would name a file of the working folder.
    if (!fs::path(record.source_path).is_absolute()) return std::nullopt;
    std::error_code error;
    auto canonical = fs::canonical(fs::path(record.source_path), error);
    if (error) return std::nullopt;
    out.expanded_text = canonical.native();
  }
  if (!writable(out.file_id(), out.canonical())) return std::nullopt;
  return out;
}

void record_upload(Policy& policy, const UploadSource& upload, FolderLookups& lookups) {
  const fs::path canonical = upload.canonical();
  // A file that was not there when its path was resolved has no identity.
  const Found found{upload.missing ? std::nullopt : identity_of(canonical), lookups.parent_identity(canonical)};
  remember_found(policy, upload.file_id(), canonical, upload.level, upload.recorded, found);
}

std::expected<fs::path, std::string> account_policy_path(const fs::path& data_dir, std::string_view user_id) {
  if (!uuid::parse(user_id)) return fail("invalid_request");
  return data_dir / "assistant" / (std::string(user_id) + ".content.json");
}

std::expected<void, std::string> make_policy_folder(const fs::path& policy_path) {
  std::error_code error;
  fs::create_directories(policy_path.parent_path(), error);
  if (error) return fail("file_io");
  return {};
}

std::expected<bool, std::string> record_in_log(Policies& registry, std::atomic<std::uint64_t>& revision,
                                               const fs::path& policy_path, const std::vector<std::string>& file_ids,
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
  // Each file's records once: a batch may name a file many times.
  for (const auto& file_id : std::set<std::string>(file_ids.begin(), file_ids.end()))
    log->second.merge_file(file_id, small);
  record(small);
  if (auto saved = log->second.save_inner(policy_path, small, false); !saved) return std::unexpected(saved.error());
  const bool protective = std::any_of(small.sources.begin(), small.sources.end(), [](const auto& entry) {
    return std::any_of(entry.second.begin(), entry.second.end(),
                       [](const Source& source) { return source.privacy != Privacy::standard; });
  });
  if (protective) revision.fetch_add(1);
  // The cached policy, when there is one, agrees with the log again.
  if (auto policy = registry.policies.find(policy_path); policy != registry.policies.end()) {
    for (const auto& [file_id, list] : small.sources) policy->second.sources[file_id] = list;
  }
  return true;
}

std::expected<bool, std::string> remember_encrypted_uploads(const fs::path& data_dir, std::string_view user_id,
                                                            upload_journal::RecordViews records) {
  auto policy_path = account_policy_path(data_dir, user_id);
  if (!policy_path) return std::unexpected(policy_path.error());
  if (records.empty()) return true;
  std::vector<UploadSource> uploads;
  uploads.reserve(records.size());
  FolderLookups lookups;
  bool complete = true;
  // A private upload whose source cannot be recorded would leave its local
  // file unprotected: the others are recorded, and the call fails, so that
  // the journal refuses the batch or has the account distrusted.
  bool lost_private = false;
  for (const upload_journal::Record* record : records) {
    if (record->queued) continue;
    auto upload = upload_source(*record, lookups);
    complete = complete && upload.has_value();
    if (!upload && record_level(*record) != Privacy::standard) lost_private = true;
    if (upload) uploads.push_back(std::move(*upload));
  }
  const auto answer = [&]() -> std::expected<bool, std::string> {
    if (lost_private) return fail("file_io");
    return complete;
  };
  if (uploads.empty()) return answer();
  if (auto made = make_policy_folder(*policy_path); !made) return std::unexpected(made.error());
  const auto shared = SharedPolicies::shared();
  auto registry = shared->registry().lock();
  if (!registry) return fail("file_io");
  const bool any_private = std::any_of(uploads.begin(), uploads.end(),
                                       [](const UploadSource& upload) { return upload.level != Privacy::standard; });
  if (!any_private) {
    std::vector<std::string> file_ids;
    for (const auto& upload : uploads) file_ids.push_back(upload.file_id());
    auto recorded = record_in_log(**registry, shared->consent_revision(), *policy_path, file_ids, [&](Policy& small) {
      for (const auto& upload : uploads) record_upload(small, upload, lookups);
    });
    if (!recorded) return recorded;
    return *recorded && complete;
  }
  auto policy = (*registry)->policy_file(*policy_path);
  if (!policy) return std::unexpected(policy.error());
  std::erase_if(uploads, [&](const UploadSource& upload) { return already_known(policy->get(), upload); });
  if (uploads.empty()) return answer();
  for (const auto& upload : uploads) record_upload(policy->get(), upload, lookups);
  if (auto saved = (*registry)->save_file(*policy_path, shared->consent_revision()); !saved)
    return std::unexpected(saved.error());
  return answer();
}

void mark_unrecorded(const fs::path& data_dir, std::string_view user_id) {
  auto policy_path = account_policy_path(data_dir, user_id);
  if (!policy_path) return;
  const auto shared = SharedPolicies::shared();
  auto registry = shared->registry().lock();
  // A poisoned registry answers "file_io" to every reader anyway.
  if (!registry) return;
  (*registry)->unrecorded.insert(*policy_path);
  shared->consent_revision().fetch_add(1);
}

void bootstrap(Policy& policy, const SessionFacts& session) {
  for (const auto& copy : session.copies) {
    remember_source(policy, copy.file_id, copy.path, std::nullopt);
    const auto recorded = copy.original ? parse_recorded_identity(*copy.original) : std::nullopt;
    remember_recorded_identity(policy, copy.file_id, copy.path, std::nullopt, recorded);
  }
}

}  // namespace velun_lib::assistant::content
