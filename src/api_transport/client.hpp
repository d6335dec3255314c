#pragma once
// Service requests over the platform's shared HTTP client: one pool of
// connections for every request (TLS connections are reused; idle ones are
// dropped after 30 s), driven by the client's own thread, so that no run-time
// worker ever waits on the network. This adapter gives each request the
// service's limits and hands its answer to a sink with the page's codes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "api_transport/api_transport.hpp"
#include "velun_platform/http.hpp"

namespace velun_lib::api_transport::control_client {

// One exchange, complete.
struct Exchange {
  std::string method;
  velun_platform::http::Url url;  // sent exactly as parsed
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::string user_agent;
  std::chrono::steady_clock::time_point deadline;
  // Streams: the longest silence of the connection.
  std::optional<std::chrono::milliseconds> idle;
  std::stop_token stop;
};

struct Head {
  std::uint16_t status = 0;
  HeaderMap headers;
  std::optional<std::uint64_t> content_length;  // when declared
};

// Receives an exchange's progress, on the client's thread, in order: at most
// one head, then body data, then exactly one end. An error returned from
// on_head or on_data ends the exchange with that code.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::expected<void, std::string> on_head(const Head& head) = 0;
  virtual std::expected<void, std::string> on_data(std::span<const std::uint8_t> data) = 0;
  virtual void on_end(std::expected<void, std::string> outcome) = 0;
};

// The shared client; "network" when it cannot be set up.
std::expected<std::unique_ptr<velun_platform::http::Client>, std::string> build(
    const velun_platform::http::TestNetwork& network);

// Runs the exchange; sink learns how it goes. A cancelled stop token, a
// refused request or a failed connection end it with "network"; the
// deadline, the idle limit or the connect limit with "request_timeout".
void start(velun_platform::http::Client& client, Exchange exchange, std::shared_ptr<Sink> sink);

}  // namespace velun_lib::api_transport::control_client
