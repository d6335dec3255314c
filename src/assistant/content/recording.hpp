#pragma once
// Steps shared by the calls that record sources for an account they name by
// user id (downloads, the upload journal's hand-over, protection).
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assistant/content/content.hpp"

namespace velun_lib::assistant::content {

// data_dir/assistant/<user>.content.json; "invalid_request" when user_id is
// not a UUID, so that no outside text becomes part of the path.
std::expected<fs::path, std::string> account_policy_path(const fs::path& data_dir, std::string_view user_id);

// Creates the folder of a policy path and its ancestors; "file_io".
std::expected<void, std::string> make_policy_folder(const fs::path& policy_path);

// Records into the source log alone, without reading or writing the policy
// file: the records of file_ids are read from the log into a small policy,
// record changes it, and only what differs from the log is appended. True
// when recorded; false when the log cannot be opened (nothing recorded, not
// an error). The caller holds the registry.
std::expected<bool, std::string> record_in_log(Policies& registry, std::atomic<std::uint64_t>& revision,
                                               const fs::path& policy_path, const std::vector<std::string>& file_ids,
                                               const std::function<void(Policy&)>& record);

// What was found on disk at a source's path: the identity of the file there
// and of the folder that holds it.
struct Found {
  std::optional<Identity> identity;
  std::optional<Identity> parent;
};
// remember_source and then remember_recorded_identity, with what was found
// at path instead of asking the disk again.
void remember_found(Policy& policy, const std::string& file_id, const fs::path& path, Level level,
                    const std::optional<RecordedIdentity>& recorded, const Found& found);

// The disk lookups of recording many sources at once, each folder's asked
// once: a hand-over of a whole journal names thousands of files in a few
// folders. Answers are those of the single lookups at the time a folder
// was first asked about; keep one only for the length of one hand-over.
class FolderLookups {
 public:
  // std::filesystem::canonical of an absolute path without "." or ".."
  // parts; nothing when there is no file at path.
  std::optional<fs::path> canonical(const fs::path& path);
  // identity_of(path.parent_path()) for a path with one (see
  // remember_source).
  std::optional<Identity> parent_identity(const fs::path& path);

 private:
  std::unordered_map<std::string, std::optional<fs::path>> canonical_folders_;
  std::unordered_map<std::string, std::optional<Identity>> folder_identities_;
};

// One upload-journal record as a source to record. It refers to its record
// (which must outlive it) and holds a path text only where it differs from
// what the record says: a hand-over holds one of these per record at once.
struct UploadSource {
  const upload_journal::Record* record = nullptr;
  std::string expanded_text;   // the expanded path when it is not the record's text
  std::string canonical_text;  // the canonical path when it is not the expanded one
  Level level;                 // "private" for encrypted uploads and versions that may not be processed
  std::optional<RecordedIdentity> recorded;
  bool missing = false;  // no file was at the path when it was resolved

  const std::string& file_id() const { return record->upload.file_id; }
  // As the record names it, made absolute.
  const std::string& expanded() const { return expanded_text.empty() ? record->source_path : expanded_text; }
  // Links and dots resolved, or the expanded path.
  const std::string& canonical() const { return canonical_text.empty() ? expanded() : canonical_text; }
};

// The record's source, or nothing when it cannot be recorded: an absolute
// path the expansion refuses ("." or ".." parts) is taken in its canonical
// form when that file exists and skipped otherwise; a relative or empty
// path, or one that is not UTF-8, cannot be recorded. Skipped records stay
// in the journal for a later repair.
std::optional<UploadSource> upload_source(const upload_journal::Record& record, FolderLookups& lookups);
// remember_source and remember_recorded_identity with the record's level.
void record_upload(Policy& policy, const UploadSource& upload, FolderLookups& lookups);

}  // namespace velun_lib::assistant::content
