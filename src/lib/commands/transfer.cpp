// Adapters of the transfer-engine commands (velun_lib::transfer,
// velun_lib::upload_source, velun_lib::version_content).
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "crypto/crypto.hpp"
#include "lib/commands/adapters.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "transfer/transfer.hpp"
#include "upload_source/upload_source.hpp"
#include "version_content/version_content.hpp"

namespace velun_lib::commands::adapters {
namespace {

// Settles a call with a body's result: its JSON, or its error code.
template <class T, class ToJson>
void settle(const Call& call, const std::expected<T, std::string>& result, ToJson to_json) {
  if (!result) {
    call.reject(result.error());
  } else {
    call.resolve_json(to_json(*result));
  }
}

void settle_null(const Call& call, const std::expected<void, std::string>& result) {
  if (!result) {
    call.reject(result.error());
  } else {
    call.resolve_null();
  }
}

// The HTTP client's settings: the defaults, on the test network when one is registered.
transfer::UploadClientSettings upload_client(const Call& call) {
  const auto network = call.state<velun_platform::http::TestNetwork>();
  return network ? transfer::UploadClientSettings{.network = *network} : transfer::UploadClientSettings{};
}

// Runs an upload step on the blocking pool; answers through then, or rejects
// with the upload error object.
template <class Then>
void run_upload(Call call, transfer::UploadStep step, Then then) {
  call.blocking(
      [&app = call.app(), transfers = call.state<transfer::Transfers>(),
       assistant = call.state<assistant::Assistant>(), step = std::move(step), client = upload_client(call)] {
        return transfer::upload_step(app, *transfers, *assistant, step, client);
      },
      [call, then](std::expected<std::string, transfer::UploadError> etag) {
        if (!etag) {
          call.reject_object(etag.error().to_json());
        } else {
          then(*etag);
        }
      });
}

}  // namespace

void stat_paths(Call call) {
  const auto paths = call.value("paths").get<std::vector<std::string>>();
  call.resolve_json(transfer::to_json(transfer::stat_paths(paths)));
}

void scan_directory(Call call) {
  call.blocking([path = call.text("path")] { return transfer::to_json(transfer::scan_directory(path)); },
                [call](std::string json) { call.resolve_json(std::move(json)); });
}

void prepare_upload_source(Call call) {
  transfer::PrepareRequest request{call.text("transferId"), call.text("path"),
                                   call.optional_boolean("assistant").value_or(false), call.optional_text("activityId")};
  call.blocking(
      [&app = call.app(), transfers = call.state<transfer::Transfers>(),
       assistant = call.state<assistant::Assistant>(), request = std::move(request)] {
        return transfer::prepare_upload_source(app, *transfers, *assistant, request);
      },
      [call](std::expected<upload_source::SourceIdentity, std::string> identity) {
        settle(call, identity, [](const upload_source::SourceIdentity& value) { return value.to_json_text(); });
      });
}

void fingerprint_upload_source(Call call) {
  auto source = transfer::UploadSource::from_json(call.value("source"));
  if (!source) {
    // Decoding has checked the record's form already.
    call.reject("invalid_request");
    return;
  }
  transfer::FingerprintRequest request{call.text("transferId"), std::move(*source),
                                       call.optional_boolean("assistant").value_or(false),
                                       call.optional_text("activityId")};
  call.blocking(
      [&app = call.app(), transfers = call.state<transfer::Transfers>(),
       assistant = call.state<assistant::Assistant>(), request = std::move(request)] {
        return transfer::fingerprint_upload_source(app, *transfers, *assistant, request);
      },
      [call](std::expected<std::string, std::string> sum) {
        settle(call, sum, [](const std::string& value) { return nlohmann::json(value).dump(); });
      });
}

void verify_upload_source(Call call) {
  const auto identity = upload_source::SourceIdentity::from_json(call.value("identity"));
  if (!identity) {
    call.reject("invalid_request");
    return;
  }
  settle_null(call, transfer::verify_upload_source(*call.state<assistant::Assistant>(), call.text("path"), *identity,
                                                   call.optional_text("activityId")));
}
void encrypt_for_upload(Call call) {
  auto source = call.read("source", transfer::UploadSource::from_json);
  if (!source) return;
  transfer::EncryptRequest request{call.text("transferId"), call.text("userId"), std::move(*source),
                                   call.text("contentId"), call.optional_text("activityId")};
  call.blocking(
      [&app = call.app(), transfers = call.state<transfer::Transfers>(),
       assistant = call.state<assistant::Assistant>(), keys = call.state<crypto::KeyManager>(),
       request = std::move(request)] {
        return transfer::encrypt_for_upload(app, *transfers, *assistant, *keys, request,
                                            version_content::discard_after_encryption);
      },
      [call](std::expected<transfer::EncryptedUpload, std::string> done) {
        settle(call, done, [](const transfer::EncryptedUpload& value) { return value.to_json(); });
      });
}

// The next three reject with the transfer error object; call.reject(code)
// writes {"code": code}, call.reject_object(json) a whole UploadError.
void upload_single(Call call) {
  auto target = call.read("target", transfer::UploadTarget::from_json);
  if (!target) return;
  auto identity = call.read("identity", upload_source::SourceIdentity::from_json);
  if (!identity) return;
  const auto size = call.integer("size");
  transfer::UploadStep step{call.text("transferId"), {call.text("path"), std::move(*identity)}, size, 0, size,
                            std::move(*target),      call.optional_text("activityId")};
  // The object's ETag is of no use to the page.
  run_upload(call, std::move(step), [call](const std::string&) { call.resolve_null(); });
}

void upload_part(Call call) {
  auto source = call.read("source", transfer::UploadSource::from_json);
  if (!source) return;
  auto target = call.read("target", transfer::UploadTarget::from_json);
  if (!target) return;
  transfer::UploadStep step{call.text("transferId"), std::move(*source),  std::nullopt,
                            call.integer("offset"),  call.integer("length"), std::move(*target),
                            call.optional_text("activityId")};
  // The part's ETag is sent back to the service to complete the upload.
  run_upload(call, std::move(step), [call](const std::string& etag) {
    if (etag.empty()) {
      call.reject_object(transfer::UploadError("etag_missing").to_json());
    } else {
      call.resolve_json(nlohmann::json(etag).dump());
    }
  });
}
namespace {

// The managed states a download step works with, held while it runs on
// the blocking pool.
struct DownloadStates {
  velun_shell::AppHandle* app;
  std::shared_ptr<transfer::Transfers> transfers;
  std::shared_ptr<download_storage::DownloadStorage> storage;
  std::shared_ptr<assistant::Assistant> assistant;
  std::shared_ptr<crypto::KeyManager> keys;
  std::shared_ptr<file_drag::Refreshes> refreshes;
  std::shared_ptr<velun_platform::http::TestNetwork> network;  // tests only

  static DownloadStates of(const Call& call) {
    return {&call.app(),
            call.state<transfer::Transfers>(),
            call.state<download_storage::DownloadStorage>(),
            call.state<assistant::Assistant>(),
            call.state<crypto::KeyManager>(),
            call.state<file_drag::Refreshes>(),
            call.state<velun_platform::http::TestNetwork>()};
  }
  transfer::DownloadServices services() const {
    return {*app, *transfers, *storage, *assistant, *keys, *refreshes, network.get()};
  }
};

}  // namespace

void download_file(Call call) {
  auto request = transfer::DownloadFileRequest::from_json(call.text("transferId"), call.text("url"),
                                                          call.value("destination"), call.value("encryption"),
                                                          call.optional_text("assistantDirectory"),
                                                          call.optional_text("activityId"));
  call.blocking(
      [states = DownloadStates::of(call), request = std::move(request)] {
        return transfer::download_file(states.services(), request);
      },
      [call](std::expected<std::string, std::string> done) {
        settle(call, done, [](const std::string& path) { return nlohmann::json(path).dump(); });
      });
}
void prepare_version_source(Call call) {
  // The same request form as a download, with the protection in place of a
  // destination: only the user and file ids and the expected size are read.
  const nlohmann::json destination = {{"protection", call.value("protection")},
                                      {"expectedSize", call.integer("expectedSize")}};
  auto request = transfer::DownloadFileRequest::from_json(call.text("transferId"), call.text("url"), destination,
                                                          call.value("encryption"), std::nullopt,
                                                          call.optional_text("activityId"));
  call.blocking(
      [states = DownloadStates::of(call), request = std::move(request)] {
        return version_content::prepare_version_source(states.services(), request);
      },
      [call](std::expected<version_content::VersionSource, std::string> done) {
        settle(call, done, [](const version_content::VersionSource& source) { return source.to_json(); });
      });
}
void discard_temp(Call call) {
  call.blocking([&app = call.app(), path = call.text("path")] { return transfer::discard_temp(app, path); },
                [call](std::expected<void, std::string> done) { settle_null(call, done); });
}

void discard_version_source(Call call) {
  call.blocking(
      [&app = call.app(), path = call.text("path")]() -> std::expected<void, std::string> {
        const auto cache_dir = app.cache_dir();
        if (!cache_dir) return std::unexpected(std::string("file_io"));
        return version_content::discard(*cache_dir, path);
      },
      [call](std::expected<void, std::string> done) { settle_null(call, done); });
}
void cancel_transfer(Call call) {
  settle_null(call, transfer::cancel_transfer(*call.state<transfer::Transfers>(), call.text("transferId")));
}

void transfer_work(Call call) {
  settle_null(call,
              transfer::transfer_work(*call.state<transfer::TransferWork>(), call.text("id"), call.boolean("active")));
}

// Gives the other tasks of the run time one turn before answering.
void transfer_yield(Call call) {
  call.app().runtime().spawn([call] { call.resolve_null(); });
}

void create_download_tree(Call call) {
  const auto folders = call.value("folders").get<std::vector<std::vector<std::string>>>();
  settle(call, transfer::create_download_tree(call.text("name"), folders),
         [](const std::string& name) { return nlohmann::json(name).dump(); });
}

// Its file checks and the file manager's D-Bus call may wait: on the pool.
void download_action(Call call) {
  call.blocking([path = call.text("path"), reveal = call.boolean("reveal")] {
    return transfer::download_action(path, reveal, transfer::desktop_launcher());
  }, [call](const std::expected<void, std::string>& done) { settle_null(call, done); });
}

}  // namespace velun_lib::commands::adapters
