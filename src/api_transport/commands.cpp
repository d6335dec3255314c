// The service-request commands' bodies.
#include <nlohmann/json.hpp>

#include <utility>

#include "api_transport/api_transport.hpp"

namespace velun_lib::api_transport::commands {

void api_request(const velun_shell::Caller& webview, Requests& requests, std::string id,
                 const nlohmann::json& request, RequestDone done) {
  auto read = read_request(request);
  if (!read) {
    done(std::unexpected(std::string("invalid_request")));
    return;
  }
  api_transport::api_request(requests, webview.window_label, std::move(id), std::move(*read), std::move(done));
}

void api_stream(const velun_shell::Caller& webview, Requests& requests, std::string id, const nlohmann::json& request,
                std::uint64_t idle_timeout_ms, std::shared_ptr<velun_shell::Channel> events, StreamDone done) {
  auto read = read_request(request);
  if (!read) {
    done(std::unexpected(std::string("invalid_request")));
    return;
  }
  api_transport::api_stream(requests, webview.window_label, std::move(id), std::move(*read), idle_timeout_ms,
                            std::move(events), std::move(done));
}

std::expected<void, std::string> api_cancel(const velun_shell::Caller& webview, Requests& requests,
                                            std::string_view id) {
  return api_transport::api_cancel(requests, webview.window_label, id);
}

}  // namespace velun_lib::api_transport::commands
