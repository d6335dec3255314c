#pragma once
// The shared HTTP client of the service requests: one libcurl multi handle
// whose connection pool every request shares (TLS connections are reused;
// idle ones are dropped after 30 s), driven by one small driver thread of its
// own. libcurl's multi interface wants a single thread; a dedicated driver
// keeps the client independent of the run time's lifetime and never blocks a
// run-time worker on the network.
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

namespace velun_lib::api_transport::control_client {

struct Settings {
  std::string user_agent;
  std::vector<std::string> connect_to;
  std::string test_ca_pem;
  std::optional<std::string> proxy;  // see TransportConfig::proxy
};

// One exchange, complete.
struct Exchange {
  std::string method;
  std::shared_ptr<const Url> url;  // sent exactly as parsed
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::steady_clock::time_point deadline;
  // Streams: the longest wait for the head and between body frames.
  std::optional<std::chrono::milliseconds> idle;
  std::stop_token stop;
};

struct Head {
  std::uint16_t status = 0;
  HeaderMap headers;
  std::optional<std::uint64_t> content_length;  // when declared
};

// Receives an exchange's progress, on the driver thread, in order: at most
// one head, then body data, then exactly one end. An error returned from
// on_head or on_data ends the exchange with that code.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::expected<void, std::string> on_head(const Head& head) = 0;
  virtual std::expected<void, std::string> on_data(std::span<const std::uint8_t> data) = 0;
  virtual void on_end(std::expected<void, std::string> outcome) = 0;
};

class Client {
 public:
  // "network" when libcurl or the driver cannot be set up.
  static std::expected<std::unique_ptr<Client>, std::string> build(Settings settings);
  // Ends every exchange still running with "network" and stops the driver.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs the exchange; sink learns how it goes. A cancelled stop token ends
  // it with "network", the deadline or the idle limit with "request_timeout".
  void start(Exchange exchange, std::shared_ptr<Sink> sink);

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A proxy for url from the system settings, when the environment names none
// (https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY) and the settings name one.
std::optional<std::string> system_proxy(const std::string& url);

}  // namespace velun_lib::api_transport::control_client
