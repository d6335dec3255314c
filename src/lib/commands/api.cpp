// Adapters of the service-request commands (velun_lib::api_transport).
#include <nlohmann/json.hpp>

#include "api_transport/api_transport.hpp"
#include "lib/commands/adapters.hpp"

namespace velun_lib::commands::adapters {
namespace {

// The request record was shape-checked by the decoder; the transport's own
// reader is the final word (it refuses what it cannot send).
std::optional<api_transport::Request> request_of(const Call& call) {
  auto request = api_transport::read_request(call.value("request"));
  if (!request) {
    call.reject("invalid_request");
    return std::nullopt;
  }
  return std::move(*request);
}

}  // namespace

void api_request(Call call) {
  auto requests = call.state<api_transport::Requests>();
  auto request = request_of(call);
  if (!request) return;
  api_transport::api_request(*requests, call.caller().window_label, call.text("id"), std::move(*request),
                             [call](std::expected<std::vector<std::uint8_t>, std::string> frame) {
                               if (frame) {
                                 call.resolve_bytes(std::move(*frame));
                               } else {
                                 call.reject(frame.error());
                               }
                             });
}

void api_stream(Call call) {
  auto requests = call.state<api_transport::Requests>();
  auto request = request_of(call);
  if (!request) return;
  api_transport::api_stream(*requests, call.caller().window_label, call.text("id"), std::move(*request),
                            call.integer("idleTimeoutMs"), call.channel("events"),
                            [call](std::expected<void, std::string> ended) {
                              if (ended) {
                                call.resolve_null();
                              } else {
                                call.reject(ended.error());
                              }
                            });
}

void api_cancel(Call call) {
  auto requests = call.state<api_transport::Requests>();
  auto cancelled = api_transport::api_cancel(*requests, call.caller().window_label, call.text("id"));
  if (cancelled) {
    call.resolve_null();
  } else {
    call.reject(cancelled.error());
  }
}

}  // namespace velun_lib::commands::adapters
