// The bodies of the commands that stage, encrypt and discard a version's source.
#include <nlohmann/json.hpp>

#include <utility>

#include "version_content/version_content.hpp"

namespace velun_lib::version_content::commands {

void prepare_version_source(velun_shell::AppHandle& app, transfer::Transfers& transfers, assistant::Assistant& assistant,
                            std::string transfer_id, std::string url, std::uint64_t expected_size,
                            const nlohmann::json& protection, const std::optional<nlohmann::json>& encryption,
                            std::optional<std::string> activity_id,
                            std::function<void(std::expected<VersionSource, std::string>)> done) {
  const nlohmann::json destination = {{"protection", protection}, {"expectedSize", expected_size}};
  auto request = transfer::DownloadFileRequest::from_json(transfer_id, url, destination, encryption.value_or(nullptr),
                                                          std::nullopt, std::move(activity_id));
  auto& storage = transfer::commands::application_state<download_storage::DownloadStorage>(app);
  version_content::prepare_version_source(transfer::commands::download_services(app, transfers, storage, assistant),
                                          std::move(request), std::move(done));
}

std::expected<void, std::string> discard_version_source(velun_shell::AppHandle& app, const std::string& path) {
  const auto cache_dir = app.cache_dir();
  if (!cache_dir) return std::unexpected(std::string("file_io"));
  return discard(*cache_dir, path);
}

std::expected<transfer::EncryptedUpload, std::string> encrypt_for_upload(
    velun_shell::AppHandle& app, crypto::KeyManager& keys, transfer::Transfers& transfers,
    assistant::Assistant& assistant, std::string transfer_id, std::string user_id, transfer::UploadSource source,
    std::string content_id, std::optional<std::string> activity_id) {
  const transfer::EncryptRequest request{std::move(transfer_id), std::move(user_id), std::move(source),
                                         std::move(content_id), std::move(activity_id)};
  return transfer::encrypt_for_upload(app, transfers, assistant, keys, request, discard_after_encryption);
}

}  // namespace velun_lib::version_content::commands
