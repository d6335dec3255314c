#pragma once
// The assistant's native core: its run-time state (activities, tickets, the
// disk-work claim), the open session, the shapes commands run their work
// in, the confinement of page-supplied paths to the granted roots, the
// grant rules, the confined handles the transfers receive, and the folder a
// download into a granted folder is published through.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>
#include <optional>
#include <string>

#include "assistant/confinement.hpp"
#include "assistant/confinement_handles.hpp"
#include "assistant/content/content.hpp"
#include "assistant/items.hpp"
#include "assistant/pinned_directory.hpp"
#include "assistant/records.hpp"
#include "assistant/runtime.hpp"
#include "assistant/session.hpp"
#include "assistant/work.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::assistant {

// The home folder followed by the candidate volumes, for the whole-Mac mode.
std::expected<std::vector<std::filesystem::path>, std::string> whole_mac_roots();
// Makes volume a whole-Mac root ("assistant_path_denied" while the mode is
// off); an earlier approval or decline of its path is replaced.
std::expected<void, std::string> approve_volume(Store& store, const volumes::Volume& volume);
// Removes every grant of path (component-wise, not expanded) from the live
// session: a new instance, no permits, no project upload, the consent
// revision moved; the home folder of the whole-Mac mode switches the mode
// off; an approved volume becomes declined.
void revoke_root(Session& session, const std::filesystem::path& path, std::atomic<std::uint64_t>& consent_revision);

// Copy records as a reply: a JSON array of their stored form.
struct CopyRecords {
  std::vector<CopyRecord> records;
  std::string json;  // the reply's text
  std::string to_json() const { return json; }
};

// The command bodies, as the command table names them.
namespace commands {
// Registers (active) or ends an activity; a missing id is "legacy".
std::expected<void, std::string> assistant_activity(Assistant& assistant, bool active,
                                                    std::optional<std::string> activity_id);
// Cancels one activity, or, without an id, all assistant work.
std::expected<void, std::string> assistant_cancel(Assistant& assistant, std::optional<std::string> activity_id);

template <class T>
using Done = std::function<void(std::expected<T, std::string>)>;

// Opens the user's session; replies the granted roots.
void assistant_open(Assistant& assistant, velun_shell::AppHandle& app, const std::string& user_id,
                    Done<std::vector<std::string>> done);
// Closes the open session (null also when none was open).
void assistant_close(Assistant& assistant, velun_shell::AppHandle& app, Done<void> done);
// Rewrites the user's store from the best data that can be found.
void assistant_recover(Assistant& assistant, velun_shell::AppHandle& app, const std::string& user_id,
                       Done<void> done);
// Grants (a folder, or with volume an offered volume) or revokes a root;
// replies the roots.
void assistant_roots(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path, bool grant,
                     std::optional<bool> volume, Done<std::vector<std::string>> done);
// Switches the whole-Mac mode on; replies the roots.
void assistant_whole_mac(Assistant& assistant, velun_shell::AppHandle& app, Done<std::vector<std::string>> done);
// The mount points of candidate volumes that may still be approved; []
// while the whole-Mac mode is off.
void assistant_volumes(Assistant& assistant, velun_shell::AppHandle& app, std::optional<std::string> activity_id,
                       Done<std::vector<std::string>> done);
// Whether the whole-Mac mode is on in the open session.
std::expected<bool, std::string> assistant_scope(Assistant& assistant);
// The user's Desktop, Documents and Downloads folders.
std::expected<std::vector<std::string>, std::string> assistant_suggestions();
// Lists, asks for and grants, or revokes consents to read the documents of
// a granted folder; replies the roots whose documents may be read.
std::expected<std::vector<std::string>, std::string> assistant_content_consent(
    Assistant& assistant, velun_shell::AppHandle& app, std::optional<std::string> path, std::optional<bool> allowed,
    std::optional<bool> whole_mac, std::optional<std::string> language);
// The text of a local file in a consented folder, at most maxChars
// characters.
void assistant_read_local_text(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                               std::optional<std::string> activity_id, std::optional<std::uint64_t> max_chars,
                               Done<content::TextResult> done);

// Looks up, imports and updates content sources; replies the sources
// related to path, or every source without it.
std::expected<std::vector<content::SourceRef>, std::string> assistant_content_sources(
    Assistant& assistant, std::optional<std::vector<nlohmann::json>> updates,
    std::optional<std::vector<nlohmann::json>> imports, std::optional<std::string> path);
// Rebuilds the sources of every account in the assistant folder.
std::expected<void, std::string> assistant_content_repair(Assistant& assistant, upload_journal::UploadJournal& journal);
// Begins (active) or finishes the rewrite batch id.
std::expected<void, std::string> assistant_source_batch(Assistant& assistant, const std::string& id, bool active,
                                                        std::optional<std::string> activity_id);
// Raises the sources of file_ids of the user's account to privacy_level.
std::expected<void, std::string> assistant_content_protect(Assistant& assistant, velun_shell::AppHandle& app,
                                                           const std::string& user_id,
                                                           const std::vector<std::string>& file_ids,
                                                           const std::string& privacy_level);

// The SHA-256 of a local file in the granted roots, as 64 lower-case
// hexadecimal digits.
void assistant_fingerprint(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                           std::optional<std::string> activity_id, Done<std::string> done);
// Confirms that an uploaded original still has the digest sha256.
void assistant_record_copy(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                           const std::string& sha256, std::optional<std::string> activity_id, Done<void> done);
// Records a local original of the cloud file fileId and its content source.
void assistant_track_copy(Assistant& assistant, velun_shell::AppHandle& app, const std::string& file_id,
                          const std::string& path, std::optional<std::string> activity_id,
                          std::optional<std::string> privacy_level, Done<void> done);
// The copy records whose cloud copies must stay protected, after checking
// every record against the disk.
void assistant_protected_copies(Assistant& assistant, velun_shell::AppHandle& app,
                                std::optional<std::string> activity_id, Done<CopyRecords> done);
}  // namespace commands

// The content step of tracking a copy: records path as a source of file_id
// in the open session's policy. "assistant_stopped" when no session is open,
// or, given the store path of the user the copy was tracked for, when the
// open session is another user's.
std::expected<void, std::string> remember_copy(Assistant& assistant, const std::string& file_id,
                                               const std::filesystem::path& path, content::Level level,
                                               const std::optional<std::filesystem::path>& store_path = std::nullopt);

}  // namespace velun_lib::assistant
