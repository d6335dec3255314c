// Adapters of the transfer-engine commands (velun_lib::transfer,
// velun_lib::upload_source, velun_lib::version_content).
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "lib/commands/adapters.hpp"
#include "transfer.hpp"
#include "transfer/download_folders.hpp"
#include "upload_source.hpp"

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
void encrypt_for_upload(Call call) { reject_not_available(call); }
// The next three reject with the transfer error object; call.reject(code)
// writes {"code": code}, call.reject_object(json) a whole UploadError.
void upload_single(Call call) { reject_not_available(call); }
void upload_part(Call call) { reject_not_available(call); }
void download_file(Call call) { reject_not_available(call); }
void prepare_version_source(Call call) { reject_not_available(call); }
void discard_temp(Call call) { reject_not_available(call); }
void discard_version_source(Call call) { reject_not_available(call); }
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

void download_action(Call call) {
  settle_null(call, transfer::download_action(call.text("path"), call.boolean("reveal"), transfer::desktop_launcher()));
}

}  // namespace velun_lib::commands::adapters
