#pragma once
// The bodies of the commands that prepare, fingerprint and verify an upload
// source. Each blocks its thread (the command runs it on the blocking pool,
// verify_upload_source on the main thread) and answers a value or an error code.
#include <expected>
#include <optional>
#include <string>

#include "assistant/assistant.hpp"
#include "transfer/registry.hpp"
#include "transfer/source.hpp"
#include "upload_source/upload_source.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::transfer {

struct PrepareRequest {
  std::string transfer_id;
  std::string path;
  bool assistant = false;  // an assistant's source, confined to the granted roots
  std::optional<std::string> activity_id;
};

// Registers the transfer, makes sure the file's contents are present and
// takes its identity (assistant true for an assistant's source).
std::expected<upload_source::SourceIdentity, std::string> prepare_upload_source(velun_shell::AppHandle& app,
                                                                                Transfers& transfers,
                                                                                assistant::Assistant& assistant,
                                                                                const PrepareRequest& request);
// Tests only: the same with the platform's answers and the wait's limits given.
std::expected<upload_source::SourceIdentity, std::string> prepare_upload_source(
    velun_shell::AppHandle& app, Transfers& transfers, assistant::Assistant& assistant, const PrepareRequest& request,
    upload_source::platform::Files& files, upload_source::MaterializeTiming timing);

struct FingerprintRequest {
  std::string transfer_id;
  UploadSource source;
  bool assistant = false;
  std::optional<std::string> activity_id;
};

// Opens the source (confined for the assistant, otherwise without following
// a link), registers the transfer and hashes the file under its identity.
std::expected<std::string, std::string> fingerprint_upload_source(velun_shell::AppHandle& app, Transfers& transfers,
                                                                  assistant::Assistant& assistant,
                                                                  const FingerprintRequest& request);

// "upload_source_changed" unless the path still has the identity.
std::expected<void, std::string> verify_upload_source(assistant::Assistant& assistant, const std::string& path,
                                                      const upload_source::SourceIdentity& identity,
                                                      const std::optional<std::string>& activity_id);

}  // namespace velun_lib::transfer
