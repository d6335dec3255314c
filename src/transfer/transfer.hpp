#pragma once
// Native transfer steps: the registry of running transfers and the set of
// running transfer work, progress reporting, the inspection and scanning of
// upload paths, the preparing and fingerprinting of upload sources, upload
// encryption and the upload steps, downloads into the Downloads folder and
// their publishing, and the clean-up of upload temporaries.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "transfer/assistant_access.hpp"
#include "transfer/commit.hpp"
#include "transfer/download_command.hpp"
#include "transfer/download_folders.hpp"
#include "transfer/downloads.hpp"
#include "transfer/encrypt_upload.hpp"
#include "transfer/progress.hpp"
#include "transfer/registry.hpp"
#include "transfer/scan.hpp"
#include "transfer/source.hpp"
#include "transfer/source_commands.hpp"
#include "transfer/upload_errors.hpp"
#include "transfer/uploads.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::transfer {

// Deletes stale upload temporaries in the cache folder's "uploads", keeping
// the retained ones (paths that upload-journal records still reference).
void cleanup_uploads(const std::filesystem::path& cache_dir, const std::vector<std::string>& retained);

// The transfer commands' bodies, as the command table names them.
namespace commands {

using transfer::cancel_transfer;
using transfer::create_download_tree;
using transfer::discard_temp;
using transfer::scan_directory;
using transfer::stat_paths;
using transfer::transfer_work;

// Records the decoder has shape-checked are read by their module's reader;
// a record it still refuses is "invalid_request".
std::expected<upload_source::SourceIdentity, std::string> prepare_upload_source(
    velun_shell::AppHandle& app, Transfers& transfers, assistant::Assistant& assistant, std::string transfer_id,
    std::string path, bool for_assistant, std::optional<std::string> activity_id);
std::expected<std::string, std::string> fingerprint_upload_source(velun_shell::AppHandle& app, Transfers& transfers,
                                                                  assistant::Assistant& assistant,
                                                                  std::string transfer_id, const nlohmann::json& source,
                                                                  bool for_assistant,
                                                                  std::optional<std::string> activity_id);
std::expected<void, std::string> verify_upload_source(assistant::Assistant& assistant, const std::string& path,
                                                      const nlohmann::json& identity,
                                                      const std::optional<std::string>& activity_id);

// The upload steps reject with the error object; the HTTP client's settings
// are the defaults unless a test registered its own UploadClientSettings.
std::expected<void, UploadError> upload_single(velun_shell::AppHandle& app, Transfers& transfers,
                                               assistant::Assistant& assistant, std::string transfer_id,
                                               std::string path, UploadTarget target, std::uint64_t size,
                                               upload_source::SourceIdentity identity,
                                               std::optional<std::string> activity_id);
// The part's ETag, which the page sends back to complete the upload.
std::expected<std::string, UploadError> upload_part(velun_shell::AppHandle& app, Transfers& transfers,
                                                    assistant::Assistant& assistant, std::string transfer_id,
                                                    UploadSource source, std::uint64_t offset, std::uint64_t length,
                                                    UploadTarget target, std::optional<std::string> activity_id);

// The published file's path; failures as {"code"}. Asynchronous: the
// network waits hold no thread of the run time, and the blocking pool does
// only the file, key and crypto steps.
void download_file(velun_shell::AppHandle& app, Transfers& transfers, download_storage::DownloadStorage& storage,
                   assistant::Assistant& assistant, std::string transfer_id, std::string url,
                   const nlohmann::json& destination, const std::optional<nlohmann::json>& encryption,
                   std::optional<std::string> assistant_directory, std::optional<std::string> activity_id,
                   std::function<void(std::expected<std::string, UploadError>)> done);

// Gives the other tasks of the run time one turn before answering.
void transfer_yield(velun_shell::AppHandle& app, std::function<void(std::expected<void, std::string>)> done);

std::expected<void, std::string> download_action(const std::string& path, bool reveal);

// A state a body reaches through the application rather than through its
// row: a missing one is a programming error, and the command fails with its
// family's code.
template <class T>
T& application_state(velun_shell::AppHandle& app) {
  const auto state = app.states().state<T>();
  if (!state) throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
  return *state;  // the registry keeps it for the life of the application
}

// What a download step works with: the given states, and the key manager,
// the URL refreshes and (tests only) the network settings of the application.
DownloadServices download_services(velun_shell::AppHandle& app, Transfers& transfers,
                                   download_storage::DownloadStorage& storage, assistant::Assistant& assistant);

}  // namespace commands

}  // namespace velun_lib::transfer
