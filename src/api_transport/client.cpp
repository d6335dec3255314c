#include "api_transport/client.hpp"

#include "api_transport/headers.hpp"

namespace velun_lib::api_transport::control_client {
namespace {

namespace http = velun_platform::http;

constexpr std::chrono::milliseconds connect_limit{10'000};
constexpr std::size_t receive_buffer = 131'072;
constexpr std::chrono::seconds idle_connection_age{30};

bool declares_body(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

HeaderMap header_map(const std::vector<http::Field>& fields) {
  HeaderMap map;
  for (const auto& [name, value] : fields) headers::add_field(map, name, value);
  return map;
}

// Hands the client's answer to a sink, and its end as the page's code.
class Relay final : public http::Exchange {
 public:
  explicit Relay(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}

  http::Flow on_head(const http::Head& head) override {
    return passed(sink_->on_head({head.status, header_map(head.fields), head.content_length}));
  }
  http::Flow on_body(std::span<const std::uint8_t> data) override { return passed(sink_->on_data(data)); }
  void on_end(http::Outcome outcome) override {
    if (outcome.end) return sink_->on_end({});
    sink_->on_end(std::unexpected(code_of(outcome.end.error())));
  }

 private:
  http::Flow passed(std::expected<void, std::string> taken) {
    if (taken) return http::Flow::proceed;
    stopped_ = std::move(taken.error());
    return http::Flow::stop;
  }

  std::string code_of(const http::Error& error) const {
    switch (error.kind) {
      case http::Error::Kind::stopped:
        return stopped_.value_or("network");
      case http::Error::Kind::deadline:
      case http::Error::Kind::stalled:
      case http::Error::Kind::connect_timed_out:
        return "request_timeout";
      default:
        return "network";
    }
  }

  std::shared_ptr<Sink> sink_;
  std::optional<std::string> stopped_;  // the sink's code when it stopped the exchange
};

}  // namespace

std::expected<std::unique_ptr<http::Client>, std::string> build(const http::TestNetwork& network) {
  auto client = http::Client::start({network, idle_connection_age});
  if (!client) return std::unexpected("network");
  return std::move(*client);
}

void start(http::Client& client, Exchange exchange, std::shared_ptr<Sink> sink) {
  http::Request request(std::move(exchange.url));
  request.method = std::move(exchange.method);
  for (auto& [name, value] : exchange.headers) request.headers.push_back({std::move(name), std::move(value)});
  // A body goes out as given; POST, PUT and PATCH without one declare an
  // empty body. Other methods without a body send none.
  if (exchange.body) {
    request.body = std::move(*exchange.body);
  } else if (declares_body(request.method)) {
    request.body = std::string();
  }
  request.user_agent = std::move(exchange.user_agent);
  request.connect_limit = connect_limit;
  request.receive_buffer = receive_buffer;
  request.deadline = exchange.deadline;
  request.idle_limit = exchange.idle;
  client.send(std::move(request), std::make_shared<Relay>(std::move(sink)), std::move(exchange.stop));
}

}  // namespace velun_lib::api_transport::control_client
