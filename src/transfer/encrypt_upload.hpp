#pragma once
// Encryption of an upload source into a private temporary file of the cache
// folder's "uploads", the removal of such temporaries when the page is done
// with them, and the start-up sweep of those a crash left behind.
//
// A temporary is "<uuid>.velun-enc" directly in the canonical uploads folder,
// created exclusively with mode 0600. Nothing else is ever removed here, and a
// symbolic link is never followed or removed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/assistant.hpp"
#include "crypto/crypto.hpp"
#include "transfer/progress.hpp"
#include "transfer/registry.hpp"
#include "transfer/source.hpp"
#include "upload_source/upload_source.hpp"
#include "velun_crypto/keys.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::transfer {

// The reply of encrypt_for_upload.
struct EncryptedUpload {
  std::string temp_path;
  std::uint64_t size = 0;
  std::string wrapped_key;  // storage text
  // {"tempPath", "size", "wrappedKey"} in that order.
  std::string to_json() const;
};

// The canonical uploads folder; the cache folder is created when missing, the
// folder itself with mode 0700. "file_io" for every failure, also when the
// entry is a link or not a folder.
std::expected<std::filesystem::path, std::string> uploads_directory(const std::filesystem::path& cache_dir);

// Tests only: told the ciphertext bytes written after every write.
using WriteObserver = std::function<void(std::uint64_t)>;

// Told the cache folder and the source's path once the source has been
// encrypted whole and is still the file the page saw (a staged previous
// version is discarded then). Its error fails the step, and the ciphertext
// is removed.
using SourceConsumed =
    std::function<std::expected<void, std::string>(const std::filesystem::path& cache_dir,
                                                   const std::filesystem::path& source)>;

// Encrypts the source at path (or reporter.file when the command opened it
// through the assistant's confinement) under a new file key wrapped with the
// master key for content_id. The identity (reporter.identity, or the open
// file's own) is checked before anything is created and again at the end;
// that last check decides over every other outcome. After a failure no
// temporary of the attempt remains unless the answer is "temp_remove_failed".
std::expected<EncryptedUpload, std::string> encrypt_to(const std::filesystem::path& cache_dir,
                                                       const std::filesystem::path& path, std::string_view content_id,
                                                       const velun_crypto::keys::MasterKey& master,
                                                       std::stop_token token, Reporter reporter,
                                                       const SourceConsumed& consumed,
                                                       const WriteObserver& after_write = {});

// The body of discard_temp: removes one temporary named by its absolute path.
// Already gone is success; a path that is not a temporary's name directly in
// the uploads folder, or an entry that is not a regular file, is
// "temp_path_invalid" and nothing is removed; "temp_remove_failed".
std::expected<void, std::string> discard_in(const std::filesystem::path& cache_dir, const std::filesystem::path& path);

// The start-up sweep: removes the temporaries (in the lower-case form this
// program names them) last modified more than 24 hours before now, except
// those the retained paths name. Files dated after now are kept. Never fails; problems are one
// warning line each.
void cleanup_uploads_in(const std::filesystem::path& cache_dir, const std::vector<std::string>& retained,
                        std::chrono::system_clock::time_point now);

struct EncryptRequest {
  std::string transfer_id;
  std::string user_id;
  UploadSource source;
  std::string content_id;
  std::optional<std::string> activity_id;
};

// The whole encrypt_for_upload step: activity check and ticket, confinement of
// an assistant's source, registration, master key, encrypt_to. Blocks.
std::expected<EncryptedUpload, std::string> encrypt_for_upload(velun_shell::AppHandle& app, Transfers& transfers,
                                                               assistant::Assistant& assistant,
                                                               const crypto::KeyManager& keys,
                                                               const EncryptRequest& request,
                                                               const SourceConsumed& consumed);

// The body of discard_temp: discard_in in the application's cache folder.
std::expected<void, std::string> discard_temp(velun_shell::AppHandle& app, const std::filesystem::path& path);

}  // namespace velun_lib::transfer
