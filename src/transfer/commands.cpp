// The transfer commands' bodies: each builds its module's request from the
// decoded arguments and hands it on.
#include <nlohmann/json.hpp>

#include <utility>

#include "crypto/crypto.hpp"
#include "file_drag/file_drag.hpp"
#include "transfer/transfer.hpp"

namespace velun_lib::transfer::commands {
namespace {

// The HTTP client's settings: the defaults, on the test network when one is registered.
UploadClientSettings upload_client(velun_shell::AppHandle& app) {
  const auto network = app.states().state<velun_platform::http::TestNetwork>();
  return network ? UploadClientSettings{.network = *network} : UploadClientSettings{};
}

}  // namespace

std::expected<upload_source::SourceIdentity, std::string> prepare_upload_source(
    velun_shell::AppHandle& app, Transfers& transfers, assistant::Assistant& assistant, std::string transfer_id,
    std::string path, bool for_assistant, std::optional<std::string> activity_id) {
  const PrepareRequest request{std::move(transfer_id), std::move(path), for_assistant, std::move(activity_id)};
  return transfer::prepare_upload_source(app, transfers, assistant, request);
}

std::expected<std::string, std::string> fingerprint_upload_source(velun_shell::AppHandle& app, Transfers& transfers,
                                                                  assistant::Assistant& assistant,
                                                                  std::string transfer_id, const nlohmann::json& source,
                                                                  bool for_assistant,
                                                                  std::optional<std::string> activity_id) {
  auto read = UploadSource::from_json(source);
  if (!read) return std::unexpected(std::string("invalid_request"));
  const FingerprintRequest request{std::move(transfer_id), std::move(*read), for_assistant, std::move(activity_id)};
  return transfer::fingerprint_upload_source(app, transfers, assistant, request);
}

std::expected<void, std::string> verify_upload_source(assistant::Assistant& assistant, const std::string& path,
                                                      const nlohmann::json& identity,
                                                      const std::optional<std::string>& activity_id) {
  const auto read = upload_source::SourceIdentity::from_json(identity);
  if (!read) return std::unexpected(std::string("invalid_request"));
  return transfer::verify_upload_source(assistant, path, *read, activity_id);
}

std::expected<void, UploadError> upload_single(velun_shell::AppHandle& app, Transfers& transfers,
                                               assistant::Assistant& assistant, std::string transfer_id,
                                               std::string path, UploadTarget target, std::uint64_t size,
                                               upload_source::SourceIdentity identity,
                                               std::optional<std::string> activity_id) {
  const UploadStep step{std::move(transfer_id), {std::move(path), std::move(identity)}, size, 0, size,
                        std::move(target),      std::move(activity_id)};
  // The object's ETag is of no use to the page.
  auto etag = upload_step(app, transfers, assistant, step, upload_client(app));
  if (!etag) return std::unexpected(std::move(etag.error()));
  return {};
}

std::expected<std::string, UploadError> upload_part(velun_shell::AppHandle& app, Transfers& transfers,
                                                    assistant::Assistant& assistant, std::string transfer_id,
                                                    UploadSource source, std::uint64_t offset, std::uint64_t length,
                                                    UploadTarget target, std::optional<std::string> activity_id) {
  const UploadStep step{std::move(transfer_id), std::move(source), std::nullopt, offset, length, std::move(target),
                        std::move(activity_id)};
  auto etag = upload_step(app, transfers, assistant, step, upload_client(app));
  if (etag && etag->empty()) return std::unexpected(UploadError("etag_missing"));
  return etag;
}

DownloadServices download_services(velun_shell::AppHandle& app, Transfers& transfers,
                                   download_storage::DownloadStorage& storage, assistant::Assistant& assistant) {
  return {app,
          transfers,
          storage,
          assistant,
          application_state<crypto::KeyManager>(app),
          application_state<file_drag::Refreshes>(app),
          app.states().state<velun_platform::http::TestNetwork>().get()};
}

void download_file(velun_shell::AppHandle& app, Transfers& transfers, download_storage::DownloadStorage& storage,
                   assistant::Assistant& assistant, std::string transfer_id, std::string url,
                   const nlohmann::json& destination, const std::optional<nlohmann::json>& encryption,
                   std::optional<std::string> assistant_directory, std::optional<std::string> activity_id,
                   std::function<void(std::expected<std::string, UploadError>)> done) {
  auto request = DownloadFileRequest::from_json(transfer_id, url, destination, encryption.value_or(nullptr),
                                                std::move(assistant_directory), std::move(activity_id));
  transfer::download_file(download_services(app, transfers, storage, assistant), std::move(request),
                          [done = std::move(done)](std::expected<std::string, std::string> published) {
                            if (!published) return done(std::unexpected(UploadError(std::move(published.error()))));
                            done(std::move(*published));
                          });
}

void transfer_yield(velun_shell::AppHandle& app, std::function<void(std::expected<void, std::string>)> done) {
  app.runtime().spawn([done = std::move(done)] { done({}); });
}

// Its file checks and the file manager's D-Bus call may wait: it runs on the pool.
std::expected<void, std::string> download_action(const std::string& path, bool reveal) {
  return transfer::download_action(path, reveal, desktop_launcher());
}

}  // namespace velun_lib::transfer::commands
