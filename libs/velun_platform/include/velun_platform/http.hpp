#pragma once
// HTTP for the service requests, uploads and downloads: one set-up for all.
//
// What callers may rely on:
// - Only https URLs are fetched; http only when the test network
//   configuration allows it. Any other scheme is Error::Kind::refused_scheme
//   before a connection is made.
// - Certificates are always verified, host names included, against the
//   system's trust store (or, in tests, the test configuration's CA).
// - Redirects are never followed: a 3xx answer is an answer like any other.
// - Proxies: the test configuration's choice when it makes one; otherwise
//   those the environment names for the URL's scheme (https_proxy,
//   HTTPS_PROXY, all_proxy, ALL_PROXY; for http only http_proxy, all_proxy,
//   ALL_PROXY), with no_proxy / NO_PROXY honoured; otherwise the desktop's
//   proxy settings. The response headers of a proxy's tunnel never reach a
//   receiver.
// - Exactly the request's header fields are sent, plus Host, the user agent
//   when given and Content-Length when a body is. The client adds no Accept,
//   Expect, Content-Type or Transfer-Encoding of its own. A request with a
//   field name that is not a token, a value with CR, LF or NUL, or a
//   Content-Length field that differs from the body's length is
//   Error::Kind::invalid_request before anything is sent.
// - A body source is asked for at most 64 KiB at a time and never past its
//   length; Content-Length is its exact length.
// - Time limits: connecting (the proxy's tunnel included), silence (no byte
//   sent or received for the idle limit) and an overall deadline. The test
//   configuration divides the connect and idle limits.
// - A cancelled stop token ends a request at once, whatever it is waiting for.
// - The test network configuration is set only by tests and the test
//   flavour: nothing here reads it from the environment or a file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velun_platform::http {

struct Error {
  enum class Kind {
    invalid_request,    // refused before sending: the URL, a header, the body's length
    refused_scheme,     // not https (nor http under the test configuration): nothing was connected
    connect_failed,     // name not resolved, connection refused or unreachable
    connect_timed_out,  // no connection (or proxy tunnel) within the connect limit
    tls,                // the TLS handshake or the certificate check failed
    proxy,              // the proxy could not be used
    stalled,            // nothing sent or received for the idle limit
    deadline,           // the request's deadline passed
    cancelled,          // the stop token was cancelled
    stopped,            // a receiver asked to stop
    body_source,        // the body source failed or ended before its length
    send_failed,
    receive_failed,     // the connection broke or the answer was malformed or cut short
    shut_down,          // the client was closed with the request still running
    other,
  };
  Kind kind = Kind::other;
  int code = 0;  // the HTTP library's own code, 0 when it was never asked
  std::string text;
};

// ---- URLs ----------------------------------------------------------------------

// A parsed absolute URL. The value that is checked is the value that is
// sent: a request takes the parsed URL itself, never its text again.
class Url {
 public:
  // Error::Kind::invalid_request when text is not an absolute URL.
  static std::expected<Url, Error> parse(std::string_view text);

  std::string scheme() const;               // lower case
  std::string host() const;                 // lower case
  std::optional<std::string> port() const;  // only when written in the URL
  std::optional<std::string> user() const;  // only when not empty
  std::optional<std::string> password() const;
  std::string path() const;  // without the query
  std::string text() const;  // the whole URL as it will be sent

  struct Parsed;

 private:
  explicit Url(std::shared_ptr<const Parsed> parsed) : parsed_(std::move(parsed)) {}
  std::shared_ptr<const Parsed> parsed_;  // never changed once parsed, so copies share it
  friend struct UrlAccess;
};

// ---- the test network configuration ------------------------------------------------

// host:port is reached at 127.0.0.1:local_port; the host name still decides
// the TLS name and the certificate check. Through a proxy, the tunnel goes
// to the local port.
struct ConnectTo {
  std::string host;
  std::uint16_t port = 0;
  std::uint16_t local_port = 0;
  // "HOST:PORT:127.0.0.1:LOCAL_PORT"; none for anything else.
  static std::optional<ConnectTo> parse(std::string_view text);
};

// Default-constructed, it is the shipped program's configuration.
struct TestNetwork {
  std::vector<ConnectTo> connect_to;
  // A CA (PEM) trusted in place of the system's store.
  std::string ca_pem;
  bool allow_http = false;
  // Replaces the proxy choice: "" for none, else the proxy to use.
  std::optional<std::string> proxy;
  // Divides the connect and idle limits (and, through scaled, any limit a
  // caller applies itself). 0 counts as 1.
  std::uint32_t limits_divisor = 1;

  // limit divided by limits_divisor, rounded up, at least 1 ms.
  std::chrono::milliseconds scaled(std::chrono::milliseconds limit) const;
};

// ---- requests --------------------------------------------------------------------

struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};

// The next bytes of a request body, written to the front of into (never
// more than into.size()): the count, at least 1. An error, or 0, ends the
// request with Error::Kind::body_source.
using BodyReader = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t> into)>;

struct BodySource {
  std::uint64_t length = 0;
  BodyReader read;
};

struct Request {
  explicit Request(Url target) : url(std::move(target)) {}

  Url url;
  std::string method = "GET";
  std::vector<Field> headers;  // sent as given, names in their case; an empty value is sent empty
  // None, bytes in memory (sent with the request even when empty), or a
  // source read as the request goes out.
  std::variant<std::monostate, std::string, BodySource> body;
  std::optional<std::string> user_agent;
  std::chrono::milliseconds connect_limit{30'000};
  std::optional<std::chrono::milliseconds> idle_limit;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Bytes the client reads from the network at a time; 0 for its default.
  std::size_t receive_buffer = 0;
};

// ---- answers ---------------------------------------------------------------------

struct Head {
  std::uint16_t status = 0;
  // In the order received; names as sent, values without surrounding blanks.
  std::vector<Field> fields;
  std::optional<std::uint64_t> content_length;  // when the answer declares one

  // The value of the last field of that name, compared without ASCII case.
  std::optional<std::string> field(std::string_view name) const;
};

enum class Flow { proceed, stop };

// Learns of an answer as it arrives: the final head (informational heads
// are skipped) before any body byte, then the body in pieces. Stopping
// ends the request with Error::Kind::stopped.
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual Flow on_head(const Head&) { return Flow::proceed; }
  virtual Flow on_body(std::span<const std::uint8_t>) { return Flow::proceed; }
};

struct Outcome {
  std::optional<Head> head;   // the final head, when one arrived
  std::uint64_t sent = 0;     // body bytes taken from the request's source
  std::expected<void, Error> end;  // success: the whole answer arrived
};

// Runs one request on the calling thread until it ends, on a connection of
// its own that is closed afterwards.
Outcome perform(const Request& request, Receiver& receiver, std::stop_token stop, const TestNetwork& test = {});

// ---- the shared client --------------------------------------------------------------

// A receiver that is also told the end, exactly once: on the client's
// thread, or at once on the sender's when the client is closing.
class Exchange : public Receiver {
 public:
  virtual void on_end(Outcome outcome) = 0;
};

// Many requests at once over a shared pool of connections, kept open for
// reuse while idle for less than idle_connection_age, driven by one thread
// of the client's own. Receivers are called on that thread.
class Client {
 public:
  struct Settings {
    TestNetwork test;
    std::chrono::seconds idle_connection_age{30};
  };
  // Error::Kind::other when the HTTP library or the thread cannot be set up.
  static std::expected<std::unique_ptr<Client>, Error> start(Settings settings);
  // Ends every request still running with Error::Kind::shut_down and stops
  // the thread.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(Request request, std::shared_ptr<Exchange> exchange, std::stop_token stop);

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velun_platform::http
