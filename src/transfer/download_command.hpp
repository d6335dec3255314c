#pragma once
// The download_file command: checks, key unwrapping and registration around
// one download into the Downloads folder (or a sub-folder of it), and that
// frame for other download steps (a staged previous version).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assistant/assistant.hpp"
#include "crypto/crypto.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "transfer/downloads.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::transfer {

class Transfers;

struct DownloadFileRequest {
  std::string transfer_id;
  std::string url;
  // destination
  std::string user_id;  // protection
  std::string file_id;
  std::string file_name;
  std::uint64_t expected_size = 0;
  std::optional<std::vector<std::string>> relative_directory;
  // encryption
  struct Encryption {
    std::string user_id;
    std::string content_id;
    std::string wrapped_key;
  };
  std::optional<Encryption> encryption;
  std::optional<std::string> assistant_directory;
  std::optional<std::string> activity_id;

  // From the command's checked arguments (objects or their array forms).
  static DownloadFileRequest from_json(const std::string& transfer_id, const std::string& url,
                                       const nlohmann::json& destination, const nlohmann::json& encryption,
                                       std::optional<std::string> assistant_directory,
                                       std::optional<std::string> activity_id);
};

// The file key of an encrypted download, unwrapped with the user's master
// key: the key store's codes, "key_missing", "decrypt_failed".
std::expected<Decryption, std::string> unwrap_file_key(crypto::KeyManager& keys,
                                                       const DownloadFileRequest::Encryption& e);

struct DownloadServices {
  velun_shell::AppHandle& app;
  Transfers& transfers;
  download_storage::DownloadStorage& storage;
  assistant::Assistant& assistant;
  crypto::KeyManager& keys;
  file_drag::Refreshes& refreshes;
  const velun_platform::http::TestNetwork* network = nullptr;  // tests only: the local stand-in's trust
};

// Tells done the published file's path, or an error code, once: the
// checks, the key and the finishing run on the blocking pool, the fetch holds
// no thread while it waits.
void download_file(const DownloadServices& services, DownloadFileRequest request, Completion<std::string> done);

// Checks the destination before a step registers (on the blocking pool).
using DownloadReady = std::function<std::expected<void, std::string>()>;

// What a download step does once registered: fetch with the settings, for
// the protection, decrypting with decryption (null for a plain file), and
// tell done its outcome once, holding no thread while the network is waited
// for. decryption stays valid until done is told.
using DownloadBody = std::function<void(const FetchSettings& settings, const DownloadProtection& protection,
                                        const Decryption* decryption, std::stop_token token, Completion<void> done)>;

// The frame every download step shares: on the blocking pool the activity
// check and its ticket, then ready (the destination's own checks), the file
// key of an encrypted download and registration under the transfer id; then
// body, with fetch settings that report progress and ask the page for fresh
// URLs. The registration is released and the key wiped before done is told
// the outcome.
void run_download_step(const DownloadServices& services, std::shared_ptr<const DownloadFileRequest> request,
                       DownloadReady ready, DownloadBody body, Completion<void> done);

}  // namespace velun_lib::transfer
