#pragma once
// Staging one cloud version as a local file for restores and comparisons:
// downloaded (and decrypted) into the private staging folder under a fresh
// "<uuid>.velun-version" name, made private, and fingerprinted.
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "transfer/downloads.hpp"
#include "upload_source/upload_source.hpp"

namespace velun_lib::download_storage {
class DownloadStorage;
}

namespace velun_lib::version_content {

struct VersionSource {
  std::string path;
  upload_source::SourceIdentity identity;
  std::string sha256;
  // {"path", "identity", "sha256"}.
  std::string to_json() const;
};

// Downloads the version into staging (exact name, the folder must exist),
// sets its mode to 0600 and takes its identity and SHA-256 through one
// no-follow descriptor. A failure after the download removes the staged file
// ("temp_remove_failed" when that fails too).
std::expected<VersionSource, std::string> prepare_in(const transfer::FetchSettings& settings,
                                                     const std::filesystem::path& staging,
                                                     const transfer::DownloadProtection& protection,
                                                     const transfer::Decryption* decryption,
                                                     const std::string& transfer_id, const std::string& url,
                                                     std::stop_token token, download_storage::DownloadStorage& storage);

}  // namespace velun_lib::version_content
