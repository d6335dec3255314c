#pragma once
// Staged previous versions of files: downloaded into the private folder
// "version-content" of the cache folder and removed once used. Nothing but a
// staged file (a UUID followed by ".velun-version", directly in that folder)
// is ever removed here, and a symbolic link is never followed or removed.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "download_storage/download_storage.hpp"
#include "transfer/transfer.hpp"
#include "upload_source/upload_source.hpp"

namespace velun_lib::version_content {

// The canonical staging folder: the cache folder is created when missing, the
// folder itself with mode 0700 and set to 0700 again. "file_io" for an
// input/output failure, "temp_path_invalid" when it is not a real folder.
std::expected<std::filesystem::path, std::string> directory(const std::filesystem::path& cache_dir);

// True when the name is a UUID (any form the parser takes) + ".velun-version".
bool owned_name(const std::filesystem::path& path);

// A new staged file's name: a random lower-case UUID + ".velun-version".
std::string fresh_name();

// Removes one staged file, named by its absolute path in the staging folder.
// Already gone is success; any other path, or an entry that is not a regular
// file, is "temp_path_invalid"; a failed removal "temp_remove_failed".
std::expected<void, std::string> discard(const std::filesystem::path& cache_dir, const std::filesystem::path& path);

// After an upload encryption consumed its source: discards it when it is a
// staged file, leaves every other path alone.
std::expected<void, std::string> discard_after_encryption(const std::filesystem::path& cache_dir,
                                                          const std::filesystem::path& path);

// At start-up, before any command: removes every staged file left behind
// (named in the lower-case form this program creates).
// Errors as directory() and discard(); a failure stops start-up.
std::expected<void, std::string> cleanup(const std::filesystem::path& cache_dir);

// Staging one cloud version as a local file for restores and comparisons:
// downloaded (and decrypted) into the private staging folder under a fresh
// "<uuid>.velun-version" name, made private, and fingerprinted.
struct VersionSource {
  std::string path;
  upload_source::SourceIdentity identity;
  std::string sha256;
  // {"path", "identity", "sha256"}.
  std::string to_json() const;
};

// The body of the step: downloads the version into staging (exact name, the
// folder must exist) without holding a thread while the network is waited
// for, then on the blocking pool sets its mode to 0600 and takes its
// identity and SHA-256 through one no-follow descriptor; done is told once.
// A failure after the download removes the staged file
// ("temp_remove_failed" when that fails too). decryption stays valid until
// done is told.
void prepare_in(velun_shell::Runtime& runtime, transfer::FetchSettings settings, std::filesystem::path staging,
                transfer::DownloadProtection protection, const transfer::Decryption* decryption,
                std::string transfer_id, std::string url, std::stop_token token,
                download_storage::DownloadStorage& storage, transfer::Completion<VersionSource> done);

// One cloud version staged under a fresh "<uuid>.velun-version" name in the
// cache's version-content folder, with its identity and SHA-256, as a
// registered download step; done is told once. The request carries no
// destination folder: fileName and relativeDirectory are unused.
void prepare_version_source(const transfer::DownloadServices& services, transfer::DownloadFileRequest request,
                            transfer::Completion<VersionSource> done);

// The bodies of the commands that stage, encrypt and discard a version's
// source, as the command table names them.
namespace commands {

// The same request form as a download, with the protection in place of a
// destination: only the user and file ids and the expected size are read.
void prepare_version_source(velun_shell::AppHandle& app, transfer::Transfers& transfers, assistant::Assistant& assistant,
                            std::string transfer_id, std::string url, std::uint64_t expected_size,
                            const nlohmann::json& protection, const std::optional<nlohmann::json>& encryption,
                            std::optional<std::string> activity_id,
                            std::function<void(std::expected<VersionSource, std::string>)> done);

std::expected<void, std::string> discard_version_source(velun_shell::AppHandle& app, const std::string& path);

// Encrypts an upload source. It lives here rather than in transfer because a
// staged previous version is discarded once it has been encrypted whole
// (discard_after_encryption), and transfer cannot depend on this module.
std::expected<transfer::EncryptedUpload, std::string> encrypt_for_upload(
    velun_shell::AppHandle& app, crypto::KeyManager& keys, transfer::Transfers& transfers,
    assistant::Assistant& assistant, std::string transfer_id, std::string user_id, transfer::UploadSource source,
    std::string content_id, std::optional<std::string> activity_id);

}  // namespace commands

}  // namespace velun_lib::version_content
