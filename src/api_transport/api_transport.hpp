#pragma once
// Service requests made for the page. Every request the page sends to the
// service API is checked here against a fixed allow-list (https, the service
// host, its default port, no credentials, a few methods and header names),
// sent with one shared, pooled HTTP client and answered as one byte frame;
// the assistant's reply stream is forwarded chunk by chunk over a channel.
// Each request is filed under the window that sent it, so that the page can
// abandon it by id and a navigation or reload abandons all of the window's.
//
// Errors are the snake_case codes the page maps to texts: "invalid_request",
// "network", "request_timeout", "response_too_large".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velun_platform/http.hpp"
#include "velun_shell/invoke.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::api_transport {

// The body of a response may be at most this long (32 MiB, inclusive).
inline constexpr std::uint64_t body_cap = 33'554'432;

// One request as the page hands it over.
struct Request {
  std::string url;
  std::string method;
  // In the order the page gave them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // absent and null both mean no body
  std::uint64_t timeout_ms = 0;
};

// Reads {url, method, headers, body, timeoutMs} or the same five values as an
// array. A missing key, a wrong type, or a negative or fractional timeoutMs is
// refused with a description of what is wrong.
std::expected<Request, std::string> read_request(const nlohmann::json& value);

// Header names lower case; only values of visible ASCII and tabs; the last
// value of a repeated name.
using HeaderMap = std::map<std::string, std::string>;

struct Response {
  std::uint16_t status = 0;
  HeaderMap headers;
  std::vector<std::uint8_t> body;

  // The reply frame: the head's length as 4 bytes big-endian, the compact JSON
  // head {"status", "headers"}, then the body. "network" when the head cannot
  // be written.
  std::expected<std::vector<std::uint8_t>, std::string> ipc() const;
};

// The frame up to the body (length and head); the body is appended to it.
std::expected<std::vector<std::uint8_t>, std::string> frame_head(std::uint16_t status, const HeaderMap& headers);

// One message of a streamed reply on the page's channel.
struct StreamEvent {
  struct Headers {
    std::uint16_t status = 0;
    HeaderMap headers;
  };
  struct Chunk {
    std::vector<std::uint8_t> bytes;
  };
  struct End {};
  std::variant<Headers, Chunk, End> value;

  // {"type":"headers","status":n,"headers":{...}} and {"type":"end"} as JSON
  // text, a chunk as raw bytes. "network" when the JSON cannot be written.
  std::expected<velun_shell::Payload, std::string> ipc() &&;
};

// Where requests go and whom they trust. The application gives the service
// host and user agent it was built with and the defaults of the rest; only
// tests and the test and development flavours change other values (the
// network of the local service, shorter limits). Host names, SNI and
// certificate checks are never relaxed.
struct TransportConfig {
  std::string service_host;
  // "Velun/<version> (macOS)".
  std::string user_agent;
  // Default-constructed in the shipped program: the system's trust store,
  // proxies from the environment, else the desktop's.
  velun_platform::http::TestNetwork network;
  std::chrono::milliseconds early_cancel_life{5000};
  // What early-cancel marks expire by; tests move a clock of their own.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
  std::chrono::milliseconds request_time_cap{120'000};
  std::chrono::milliseconds stream_time_cap{600'000};
  std::chrono::milliseconds stream_idle_cap{90'000};
};

// True for https URLs of the service host on its default port without user
// name or password.
bool allowed(const velun_platform::http::Url& url, std::string_view service_host);

// A pending request (registered, no expiry) or an early-cancel mark (not
// registered, cancelled token, expiry set).
struct RequestEntry {
  std::string window_label;
  std::stop_source token;
  std::optional<std::chrono::steady_clock::time_point> expiry;  // marks only
  bool registered = false;
  std::uint64_t order = 0;  // creation order, the tie-break among equal expiries
};

// The table of pending requests (managed state, one per process), with the
// shared HTTP client it builds on first use and keeps for its life.
class Requests {
 public:
  explicit Requests(TransportConfig config);
  ~Requests();
  Requests(const Requests&) = delete;
  Requests& operator=(const Requests&) = delete;

  // Files id under window_label and hands back its cancellation token. An
  // early-cancel mark of the same window is claimed (its token is already
  // cancelled). "invalid_request" when the id is taken or belongs to another
  // window; "network" when the table's lock is poisoned.
  std::expected<std::stop_token, std::string> register_for_window(std::string_view id, std::string_view window_label);
  // Cancels the request id of window_label, or, when none is filed, leaves an
  // early-cancel mark. A request of another window is left alone.
  std::expected<void, std::string> cancel(std::string_view id, std::string_view window_label);
  // Cancels every pending request filed under window_label and forgets it,
  // marks included. Fails with the code "network" when the table's lock is
  // poisoned.
  std::expected<void, std::string> cancel_window(std::string_view window_label);
  // Forgets id whichever window it belongs to ("network": lock poisoned).
  std::expected<void, std::string> remove(std::string_view id);
  // How many requests are pending (marks not counted).
  std::size_t pending_count() const;

  const TransportConfig& config() const { return config_; }
  // The shared client, built on first use; a failed build stays failed.
  std::expected<velun_platform::http::Client*, std::string> client();

  using Table = std::unordered_map<std::string, RequestEntry>;
  // Drops expired marks, then the oldest marks while more than 256 remain.
  static void prune(Table& table, std::chrono::steady_clock::time_point now);

 private:
  struct State {
    Table entries;
    std::uint64_t next_order = 0;
  };
  TransportConfig config_;
  mutable velun_shell::PoisonLock<State> table_;
  std::once_flag client_once_;
  std::expected<std::unique_ptr<velun_platform::http::Client>, std::string> client_;
};

// Completion of api_request: the reply frame or an error code. Called exactly
// once: on the calling thread when the request fails before it is sent,
// otherwise on the client's driver thread. It must not block.
using RequestDone = std::function<void(std::expected<std::vector<std::uint8_t>, std::string>)>;
// Completion of api_stream: nothing after the end message, or an error code.
// Called like RequestDone.
using StreamDone = std::function<void(std::expected<void, std::string>)>;

// One request to the service API on behalf of the window window_label.
void api_request(Requests& requests, std::string_view window_label, std::string id, Request request,
                 RequestDone done);

// One streamed POST to /ai/messages; the headers message, the body's chunks
// and the end message go over events in order.
void api_stream(Requests& requests, std::string_view window_label, std::string id, Request request,
                std::uint64_t idle_timeout_ms, std::shared_ptr<velun_shell::Channel> events, StreamDone done);

// Cancels request id of window_label, or marks it cancelled for a few
// seconds when it has not arrived yet. "network" when the table's lock is
// poisoned.
std::expected<void, std::string> api_cancel(Requests& requests, std::string_view window_label, std::string_view id);

// The service-request commands' bodies, as the command table names them.
// Requests are filed under the calling web view's window label. The request
// record has been shape-checked while decoding; read_request is the final
// word, and what it refuses is "invalid_request".
namespace commands {
void api_request(const velun_shell::Caller& webview, Requests& requests, std::string id,
                 const nlohmann::json& request, RequestDone done);
void api_stream(const velun_shell::Caller& webview, Requests& requests, std::string id, const nlohmann::json& request,
                std::uint64_t idle_timeout_ms, std::shared_ptr<velun_shell::Channel> events, StreamDone done);
std::expected<void, std::string> api_cancel(const velun_shell::Caller& webview, Requests& requests,
                                            std::string_view id);
}  // namespace commands

}  // namespace velun_lib::api_transport
