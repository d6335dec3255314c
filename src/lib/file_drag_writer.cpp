#include "lib/file_drag_writer.hpp"

#include "crypto/crypto.hpp"
#include "download_storage/download_storage.hpp"
#include "transfer/transfer.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib {
namespace {

using transfer::commands::application_state;

// The managed state T, or null: a write never throws on a pool thread.
template <class T>
T* state(velun_shell::AppHandle& app) {
  return app.states().state<T>().get();
}

// The file key of an encrypted file, then download_into with the exact-name
// choice: progress under the transfer id, and a fresh URL asked of every
// window when storage refuses the URL.
std::expected<void, std::string> download_exact(velun_shell::AppHandle& app,
                                                const file_drag::DownloadRequest& request) {
  auto* keys = state<crypto::KeyManager>(app);
  auto* storage = state<download_storage::DownloadStorage>(app);
  auto* refreshes = state<file_drag::Refreshes>(app);
  if (!keys || !storage || !refreshes) return std::unexpected(std::string("file_io"));
  std::optional<transfer::Decryption> decryption;
  if (const auto& e = request.encryption) {
    auto unwrapped = transfer::unwrap_file_key(*keys, {e->user_id, e->content_id, e->wrapped_key});
    if (!unwrapped) return std::unexpected(std::move(unwrapped.error()));
    decryption.emplace(std::move(*unwrapped));
  }
  auto reporter = std::make_shared<transfer::Reporter>(&app, request.transfer_id);
  transfer::FetchSettings settings;
  settings.expected_size = request.expected_size;
  settings.progress = [reporter](std::uint64_t done, std::uint64_t total) { reporter->emit(done, total); };
  settings.refresh = [&app, refreshes, id = request.transfer_id,
                      token = request.token](transfer::Completion<std::string> told) {
    refreshes->request_network(app, id, token, [told = std::move(told)](auto info) {
      if (!info) return told(std::unexpected(std::move(info.error())));
      told(std::move(info->url));
    });
  };
  if (const auto network = app.states().state<velun_platform::http::TestNetwork>()) settings.network = *network;
  auto published = transfer::download_into(settings, {request.user_id, request.file_id, request.record},
                                           decryption ? &*decryption : nullptr, request.folder, request.transfer_id,
                                           request.url, request.file_name, request.token, true, *storage);
  if (!published) return std::unexpected(std::move(published.error()));
  return {};
}

}  // namespace

file_drag::Writer file_drag_writer(velun_shell::AppHandle& app) {
  return file_drag::Writer{
      app.runtime(),
      application_state<file_drag::Refreshes>(app),
      [&app](const std::string& transfer_id,
             const file_drag::Writer::Work& work) -> std::expected<void, std::string> {
        auto* transfers = state<transfer::Transfers>(app);
        if (!transfers) return std::unexpected(std::string("file_io"));
        return transfers->run(app.runtime(), transfer_id, std::nullopt, work);
      },
      [&app](const file_drag::DownloadRequest& request) { return download_exact(app, request); },
      [](std::string_view name) { return transfer::safe_name(name); },
      {}};
}

}  // namespace velun_lib
