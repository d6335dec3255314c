#include "transfer/download_command.hpp"

#include <nlohmann/json.hpp>

#include "assistant/assistant.hpp"
#include "crypto/crypto.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "transfer/assistant_access.hpp"
#include "transfer/download_folders.hpp"
#include "transfer/downloads.hpp"
#include "transfer/progress.hpp"
#include "transfer/registry.hpp"
#include "json_record/json_record.hpp"
#include "uuid/uuid.hpp"
#include "velun_crypto/wrapping.hpp"
#include "velun_shell/app_handle.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::transfer {
namespace {

using nlohmann::json;

// The same account in any UUID spelling.
bool same_account(const std::string& a, const std::string& b) {
  auto left = uuid::parse(a);
  auto right = uuid::parse(b);
  return left && right && *left == *right;
}

}  // namespace

std::expected<Decryption, std::string> unwrap_file_key(crypto::KeyManager& keys,
                                                       const DownloadFileRequest::Encryption& e) {
  auto master = keys.local(e.user_id);
  if (!master) return std::unexpected(master.error());
  if (!*master) return std::unexpected(std::string("key_missing"));
  auto wrapped = velun_crypto::wrapping::WrappedKey::from_storage_string(e.wrapped_key);
  if (!wrapped) return std::unexpected(std::string("decrypt_failed"));
  auto key = velun_crypto::wrapping::unwrap_file_key(*wrapped, **master, e.content_id);
  (*master)->wipe();
  if (!key) return std::unexpected(std::string("decrypt_failed"));
  return Decryption{e.content_id, std::move(*key)};
}

DownloadFileRequest DownloadFileRequest::from_json(const std::string& transfer_id, const std::string& url,
                                                   const json& destination, const json& encryption,
                                                   std::optional<std::string> assistant_directory,
                                                   std::optional<std::string> activity_id) {
  DownloadFileRequest request;
  request.transfer_id = transfer_id;
  request.url = url;
  // DownloadDestination: protection, fileName, expectedSize, relativeDirectory?
  if (const json* protection = json_record::field(destination, "protection", 0)) {
    request.user_id = json_record::text(*protection, "userId", 0);
    request.file_id = json_record::text(*protection, "fileId", 1);
  }
  request.file_name = json_record::text(destination, "fileName", 1);
  if (const json* size = json_record::field(destination, "expectedSize", 2); size && size->is_number_unsigned()) {
    request.expected_size = size->get<std::uint64_t>();
  }
  if (const json* names = json_record::field(destination, "relativeDirectory", 3); names && names->is_array()) {
    request.relative_directory = names->get<std::vector<std::string>>();
  }
  if (!encryption.is_null()) {
    request.encryption = Encryption{json_record::text(encryption, "userId", 0), json_record::text(encryption, "contentId", 1),
                                    json_record::text(encryption, "wrappedKey", 2)};
  }
  request.assistant_directory = std::move(assistant_directory);
  request.activity_id = std::move(activity_id);
  return request;
}

namespace {

// What every download step checks before it registers: the activity (and its
// ticket), and for an encrypted file the account and the unwrapped file key.
struct Prepared {
  std::optional<assistant_access::Ticket> ticket;
  std::optional<Decryption> decryption;
};

std::expected<Prepared, std::string> prepare(const DownloadServices& services, const DownloadFileRequest& request) {
  Prepared prepared;
  if (auto live = assistant_access::check_activity(services.assistant, request.activity_id); !live) {
    return std::unexpected(std::move(live.error()));
  }
  if (request.activity_id) {
    auto made = assistant_access::ticket_for(services.assistant, *request.activity_id);
    if (!made) return std::unexpected(std::move(made.error()));
    prepared.ticket = std::move(*made);
  }
  return prepared;
}

std::expected<void, std::string> unwrap_into(const DownloadServices& services, const DownloadFileRequest& request,
                                             Prepared& prepared) {
  if (!request.encryption) return {};
  if (!same_account(request.user_id, request.encryption->user_id)) {
    return std::unexpected(std::string("invalid_request"));
  }
  auto unwrapped = unwrap_file_key(services.keys, *request.encryption);
  if (!unwrapped) return std::unexpected(std::move(unwrapped.error()));
  prepared.decryption.emplace(std::move(*unwrapped));
  return {};
}

// Fetch settings of one registered step: progress under the transfer id and
// fresh URLs asked from the page through the refresh table, answered
// without holding a thread.
FetchSettings settings_for(const DownloadServices& services, const DownloadFileRequest& request,
                           std::shared_ptr<Reporter> reporter, std::stop_token token) {
  FetchSettings settings;
  settings.expected_size = request.expected_size;
  settings.progress = [reporter](std::uint64_t done, std::uint64_t total) { reporter->emit(done, total); };
  settings.refresh = [&app = services.app, &refreshes = services.refreshes, id = request.transfer_id,
                      token](Completion<std::string> told) {
    refreshes.request_network(app, id, token, [told = std::move(told)](auto info) {
      if (!info) return told(std::unexpected(std::move(info.error())));
      told(std::move(info->url));
    });
  };
  if (services.network) settings.network = *services.network;
  return settings;
}

// What a registered step holds until it ends: its checks' outcome (the
// ticket and the file key), the transfer id's registration and the ticket's
// link to the step's token. Letting go aborts the link first, then releases
// the registration, and wipes the key.
struct StepHold {
  explicit StepHold(Prepared checked) : prepared(std::move(checked)) {}
  ~StepHold() {
    link.reset();
    active.reset();
    if (prepared.decryption) prepared.decryption->key.wipe();
  }
  StepHold(const StepHold&) = delete;
  StepHold& operator=(const StepHold&) = delete;

  const Decryption* decryption() const { return prepared.decryption ? &*prepared.decryption : nullptr; }
  std::stop_token token() const { return active->token(); }

  Prepared prepared;
  std::optional<ActiveTransfer> active;
  std::optional<assistant::ScopedTransfer> link;
};

// The checks, the key and the registration of a step (blocking: the key
// store and the destination's checks).
std::expected<std::unique_ptr<StepHold>, std::string> hold_step(
    const DownloadServices& services, const DownloadFileRequest& request,
    const std::function<std::expected<void, std::string>()>& ready) {
  auto prepared = prepare(services, request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (auto checked = ready(); !checked) return std::unexpected(std::move(checked.error()));
  if (auto keyed = unwrap_into(services, request, *prepared); !keyed) return std::unexpected(keyed.error());
  auto hold = std::make_unique<StepHold>(std::move(*prepared));
  auto registered = services.transfers.begin(request.transfer_id);
  if (!registered) return std::unexpected(std::move(registered.error()));
  hold->active.emplace(std::move(*registered));
  hold->link = assistant::TransferScope::link(assistant::runtime_workers(services.app.runtime()),
                                              hold->prepared.ticket, hold->active->source());
  return hold;
}

// An assistant's download folder: confined to the granted roots as a folder
// to write into, holding the file directly under a name of its own.
std::expected<std::filesystem::path, std::string> assistant_folder(const DownloadServices& services,
                                                                   const DownloadFileRequest& request) {
  auto folder = assistant::confined_directory_for(services.assistant, *request.assistant_directory,
                                                  request.activity_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (request.relative_directory || !assistant::safe_name(request.file_name)) {
    return std::unexpected(std::string("assistant_path_denied"));
  }
  return folder;
}

// Where download_file places its file: the Downloads folder or an existing
// folder below it, or the assistant's folder.
std::expected<std::filesystem::path, std::string> download_folder(const DownloadServices& services,
                                                                  const DownloadFileRequest& request) {
  auto root = downloads_directory();
  if (!root) return std::unexpected(std::move(root.error()));
  if (request.assistant_directory) return assistant_folder(services, request);
  if (!request.relative_directory) return *root;
  return existing_download_directory(*root, *request.relative_directory);
}

}  // namespace

void run_download_step(const DownloadServices& services, std::shared_ptr<const DownloadFileRequest> request,
                       DownloadReady ready, DownloadBody body, Completion<void> done) {
  struct Step {
    DownloadServices services;
    std::shared_ptr<const DownloadFileRequest> request;
    DownloadReady ready;
    DownloadBody body;
    Completion<void> done;
    std::unique_ptr<StepHold> hold;
  };
  auto step = std::make_shared<Step>(
      Step{services, std::move(request), std::move(ready), std::move(body), std::move(done), nullptr});
  services.app.runtime().spawn_blocking(
      [step]() -> std::expected<void, std::string> {
        auto hold = hold_step(step->services, *step->request, step->ready);
        if (!hold) return std::unexpected(std::move(hold.error()));
        step->hold = std::move(*hold);
        return {};
      },
      [step](auto held) {
        if (auto ready = pool_result<void>(std::move(held)); !ready) {
          step->hold.reset();
          return step->done(std::unexpected(std::move(ready.error())));
        }
        const DownloadFileRequest& request = *step->request;
        auto reporter = std::make_shared<Reporter>(&step->services.app, request.transfer_id);
        const std::stop_token token = step->hold->token();
        step->body(settings_for(step->services, request, reporter, token),
                   DownloadProtection{request.user_id, request.file_id}, step->hold->decryption(), token,
                   [step](std::expected<void, std::string> outcome) {
                     // Released before the answer: the quit flow sees nothing running once
                     // the page has its reply.
                     step->hold.reset();
                     step->done(std::move(outcome));
                   });
      });
}

void download_file(const DownloadServices& services, DownloadFileRequest request, Completion<std::string> done) {
  auto shared = std::make_shared<const DownloadFileRequest>(std::move(request));
  auto folder = std::make_shared<std::filesystem::path>();
  // A folder granted to the assistant is held open from here on and the
  // file is published into the folder held, never placed by path.
  auto pinned = std::make_shared<std::shared_ptr<const assistant::PinnedDirectory>>();
  auto published = std::make_shared<std::string>();
  const auto ready = [services, shared, folder, pinned]() -> std::expected<void, std::string> {
    auto found = download_folder(services, *shared);
    if (!found) return std::unexpected(std::move(found.error()));
    *folder = std::move(*found);
    if (!shared->assistant_directory) return {};
    if (auto usable = assistant::download_name(*folder, shared->file_name); !usable) return usable;
    auto held = assistant::PinnedDirectory::open(*folder);
    if (!held) return std::unexpected(std::move(held.error()));
    *pinned = std::make_shared<const assistant::PinnedDirectory>(std::move(*held));
    return {};
  };
  const auto body = [&runtime = services.app.runtime(), &storage = services.storage, shared, folder, pinned,
                     published](const FetchSettings& settings, const DownloadProtection& protection,
                                const Decryption* decryption, std::stop_token token, Completion<void> fetched) {
    auto told = [published, fetched = std::move(fetched)](std::expected<std::string, std::string> path) {
      if (!path) return fetched(std::unexpected(std::move(path.error())));
      *published = std::move(*path);
      fetched({});
    };
    if (*pinned) {
      return download_pinned_async(runtime, settings, protection, decryption, *pinned, shared->transfer_id,
                                   shared->url, shared->file_name, token, storage, std::move(told));
    }
    download_into_async(runtime, settings, protection, decryption, *folder, shared->transfer_id, shared->url,
                        shared->file_name, token, shared->relative_directory.has_value(), storage, std::move(told));
  };
  run_download_step(services, shared, ready, body,
                    [published, done = std::move(done)](std::expected<void, std::string> outcome) {
                      if (!outcome) return done(std::unexpected(std::move(outcome.error())));
                      done(std::move(*published));
                    });
}

}  // namespace velun_lib::transfer
