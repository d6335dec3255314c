#include "transfer/source_commands.hpp"

#include "velun_platform/files.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::transfer {
namespace {

// The activity must still be live, and a step of one carries its ticket.
std::expected<std::optional<assistant_access::Ticket>, std::string> activity_ticket(
    assistant::Assistant& assistant, const std::optional<std::string>& activity_id) {
  if (auto live = assistant_access::check_activity(assistant, activity_id); !live) {
    return std::unexpected(std::move(live.error()));
  }
  if (!activity_id) return std::nullopt;
  auto ticket = assistant_access::ticket_for(assistant, *activity_id);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  return std::optional(std::move(*ticket));
}

// Proves that the identity read by path is the identity of the file the
// assistant's confinement opens at that path.
std::expected<void, std::string> confirm_confined(assistant::Assistant& assistant, const PrepareRequest& request,
                                                  const upload_source::SourceIdentity& identity) {
  auto file = assistant::confined_file_for(assistant, request.path, request.activity_id);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto status = velun_platform::files::status(*file);
  if (!status) return std::unexpected(std::string("file_io"));
  return identity.verify_metadata(*status);
}

}  // namespace

std::expected<upload_source::SourceIdentity, std::string> prepare_upload_source(
    velun_shell::AppHandle& app, Transfers& transfers, assistant::Assistant& assistant, const PrepareRequest& request,
    upload_source::platform::Files& files, upload_source::MaterializeTiming timing) {
  const auto ticket = activity_ticket(assistant, request.activity_id);
  if (!ticket) return std::unexpected(ticket.error());
  return transfers.run(
      app.runtime(), request.transfer_id, *ticket,
      [&](std::stop_token token) -> std::expected<upload_source::SourceIdentity, std::string> {
        if (request.assistant) {
          // Refuses a path outside the granted roots before anything else.
          auto file = assistant::confined_file_for(assistant, request.path, request.activity_id);
          if (!file) return std::unexpected(std::move(file.error()));
        }
        if (auto present = upload_source::materialize(files, app, request.path, request.transfer_id, token, timing);
            !present) {
          return std::unexpected(std::move(present.error()));
        }
        auto identity = upload_source::SourceIdentity::read(request.path);
        if (!identity || !request.assistant) return identity;
        if (auto same = confirm_confined(assistant, request, *identity); !same) {
          return std::unexpected(std::move(same.error()));
        }
        identity->assistant = true;
        return identity;
      });
}

std::expected<upload_source::SourceIdentity, std::string> prepare_upload_source(velun_shell::AppHandle& app,
                                                                                Transfers& transfers,
                                                                                assistant::Assistant& assistant,
                                                                                const PrepareRequest& request) {
  return prepare_upload_source(app, transfers, assistant, request, upload_source::platform::system(), {});
}

std::expected<std::string, std::string> fingerprint_upload_source(velun_shell::AppHandle& app, Transfers& transfers,
                                                                  assistant::Assistant& assistant,
                                                                  const FingerprintRequest& request) {
  const auto ticket = activity_ticket(assistant, request.activity_id);
  if (!ticket) return std::unexpected(ticket.error());
  const auto& source = request.source;
  // An identity prepared for the assistant is always read through its
  // confinement, whatever the request says.
  auto file = request.assistant || source.identity.assistant
                  ? assistant::confined_file_for(assistant, source.path, request.activity_id)
                  : upload_source::open_pinned(source.path);
  if (!file) return std::unexpected(std::move(file.error()));
  return transfers.run(app.runtime(), request.transfer_id, *ticket, [&](std::stop_token token) {
    return upload_source::fingerprint(source.path, std::move(*file), source.identity, std::move(token));
  });
}

std::expected<void, std::string> verify_upload_source(assistant::Assistant& assistant, const std::string& path,
                                                      const upload_source::SourceIdentity& identity,
                                                      const std::optional<std::string>& activity_id) {
  if (auto live = assistant_access::check_activity(assistant, activity_id); !live) return live;
  return identity.verify(path);
}

}  // namespace velun_lib::transfer
