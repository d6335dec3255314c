// Reading the page's answers to the file-drag commands, and the command that
// begins a drag with the running application's services.
#include <nlohmann/json.hpp>

#include "crypto/crypto.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "json_record/json_record.hpp"
#include "transfer/transfer.hpp"
#include "velun_shell/app_handle.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::file_drag {

std::expected<DownloadInfo, std::string> read_download_info(const nlohmann::json& record) {
  DownloadInfo info;
  // The record {url, userId?, encryption?: {userId, contentId, wrappedKey}},
  // or its array form [url, userId, encryption]; "userId" is read as given.
  info.url = json_record::text(record, "url", 0);
  info.user_id = json_record::text(record, "userId", 1);
  const auto* encryption = json_record::field(record, "encryption", 2);
  if (encryption && !encryption->is_null()) {
    info.encryption = EncryptionInfo{json_record::text(*encryption, "userId", 0),
                                     json_record::text(*encryption, "contentId", 1),
                                     json_record::text(*encryption, "wrappedKey", 2)};
  }
  return info;
}

namespace {

// download_into with the exact-name choice: progress under the transfer id,
// and a fresh URL asked of every window when storage refuses the URL.
std::expected<void, std::string> download_exact(velun_shell::AppHandle& app, Refreshes& refreshes,
                                                download_storage::DownloadStorage& storage,
                                                const DownloadRequest& request) {
  auto reporter = std::make_shared<transfer::Reporter>(&app, request.transfer_id);
  transfer::FetchSettings settings;
  settings.expected_size = request.expected_size;
  settings.progress = [reporter](std::uint64_t done, std::uint64_t total) { reporter->emit(done, total); };
  settings.refresh = [&app, &refreshes, id = request.transfer_id,
                      token = request.token](transfer::Completion<std::string> told) {
    refreshes.request_network(app, id, token, [told = std::move(told)](auto info) {
      if (!info) return told(std::unexpected(std::move(info.error())));
      told(std::move(info->url));
    });
  };
  if (const auto network = app.states().state<velun_platform::http::TestNetwork>()) settings.network = *network;
  auto published = transfer::download_into(settings, {request.user_id, request.file_id}, request.decryption,
                                           request.folder, request.transfer_id, request.url, request.file_name,
                                           request.token, true, storage);
  if (!published) return std::unexpected(std::move(published.error()));
  return {};
}

}  // namespace

Writer writer_for(velun_shell::AppHandle& app) {
  auto& refreshes = transfer::commands::application_state<Refreshes>(app);
  auto& keys = transfer::commands::application_state<crypto::KeyManager>(app);
  auto& storage = transfer::commands::application_state<download_storage::DownloadStorage>(app);
  return Writer{app.runtime(), transfer::commands::application_state<transfer::Transfers>(app), refreshes,
                [&keys](const EncryptionInfo& e) {
                  return transfer::unwrap_file_key(keys, {e.user_id, e.content_id, e.wrapped_key});
                },
                [&app, &refreshes, &storage](const DownloadRequest& request) {
                  return download_exact(app, refreshes, storage, request);
                },
                {}};
}

namespace commands {

void start_file_drag(velun_shell::AppHandle& app, const velun_shell::Caller& window,
                     std::vector<nlohmann::json> items, std::shared_ptr<velun_shell::Channel> events,
                     std::map<std::string, std::string> messages,
                     std::function<void(std::expected<void, std::string>)> done) {
  const DragStart start{writer_for(app), app.states().state<velun_shell::DragBackend>(), window.window_label,
                        [](std::function<void()> step) {
                          velun_shell::post_main(std::move(step));
                          return true;
                        }};
  file_drag::start_file_drag(start, items, std::move(events), messages, std::move(done));
}

}  // namespace commands

}  // namespace velun_lib::file_drag
