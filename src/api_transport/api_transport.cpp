/*
 * Sends the page's HTTP requests to one configured host and returns each answer either as a single
 * framed reply or piece by piece over a channel. Both entry points register the id to get a stop
 * token, wrap the caller's callback, run the checks in prepare and start the exchange with a
 * matching sink. Requests keeps the ids in a locked table, where a cancel that arrives ahead of
 * its request leaves a mark for the later registration to find. Errors travel as short strings and
 * do not throw.
 */
#include "api_transport/api_transport.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "api_transport/client.hpp"
#include "api_transport/headers.hpp"

namespace velun_lib::api_transport {

namespace {

using Clock = std::chrono::steady_clock;
using control_client::Exchange;
using velun_platform::http::Client;
using velun_platform::http::Url;
using control_client::Head;
using control_client::Sink;

// Early-cancel marks kept at most; the oldest go first.
constexpr std::size_t marks_kept = 256;
constexpr std::string_view stream_path = "/ai/messages";
constexpr std::array<std::string_view, 5> request_methods{"GET", "PUT", "POST", "PATCH", "DELETE"};
// Compared with lowered names, so entries in both header lists must be written in lower case.
constexpr std::array<std::string_view, 4> request_headers{"accept", "content-type", "authorization",
                                                          "x-velun-restore-results"};
constexpr std::array<std::string_view, 3> stream_headers{"accept", "content-type", "authorization"};

std::expected<std::string, std::string> string_field(const nlohmann::json& value, const char* name) {
  if (!value.is_string()) return std::unexpected(std::string("\"") + name + "\" must be a string");
  return value.get<std::string>();
}

// The fields are checked in the order url, method, headers, body, timeout, and the first bad one
// supplies the error text.
std::expected<Request, std::string> read_fields(const nlohmann::json& url, const nlohmann::json& method,
                                                const nlohmann::json& headers, const nlohmann::json* body,
                                                const nlohmann::json& timeout) {
  Request request;
  auto url_text = string_field(url, "url");
  if (!url_text) return std::unexpected(url_text.error());
  request.url = std::move(*url_text);
  auto method_text = string_field(method, "method");
  if (!method_text) return std::unexpected(method_text.error());
  request.method = std::move(*method_text);
  if (!headers.is_object()) return std::unexpected("\"headers\" must be an object of strings");
  for (const auto& [name, value] : headers.items()) {
    if (!value.is_string()) return std::unexpected("\"headers\" must be an object of strings");
    request.headers.emplace_back(name, value.get<std::string>());
  }
  // A missing body and a JSON null mean the same: the request's body keeps its default.
  if (body != nullptr && !body->is_null()) {
    auto body_text = string_field(*body, "body");
    if (!body_text) return std::unexpected(body_text.error());
    request.body = std::move(*body_text);
  }
  // The parser stores non-negative whole numbers as unsigned, so -1 and 1.5 are both refused here.
  if (!timeout.is_number_unsigned()) return std::unexpected("\"timeoutMs\" must be an unsigned integer");
  request.timeout_ms = timeout.get<std::uint64_t>();
  return request;
}

std::uint64_t clamp_ms(std::uint64_t value, std::chrono::milliseconds cap) {
  // With a cap of 60000, 90000 becomes 60000 and 0 becomes 1. The cap itself is raised to at least
  // 1, because std::clamp needs its lower bound not to exceed the upper.
  return std::clamp<std::uint64_t>(value, 1, static_cast<std::uint64_t>(std::max<std::int64_t>(1, cap.count())));
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

enum class Kind { request, stream };

// The client is borrowed from Requests, which owns it.
struct Prepared {
  Client* client;
  Exchange exchange;
};

// The checks and limits before anything is sent, in the order that decides
// which error a faulty request gets.
std::expected<Prepared, std::string> prepare(Requests& requests, Request request, std::stop_token token, Kind kind,
                                             std::uint64_t idle_ms) {
  const TransportConfig& config = requests.config();
  auto url = Url::parse(request.url);
  if (!url || !allowed(*url, config.service_host)) return std::unexpected("invalid_request");
  // A stream is held to one path and to POST here, which is why the method list further down
  // applies to plain requests only.
  if (kind == Kind::stream && (url->path() != stream_path || request.method != "POST")) {
    return std::unexpected("invalid_request");
  }
  const auto cap = kind == Kind::stream ? config.stream_time_cap : config.request_time_cap;
  const auto limit = std::chrono::milliseconds(clamp_ms(request.timeout_ms, cap));
  // A request cancelled before it was registered arrives with its token already stopped and ends
  // here, before a client is built. A refused URL is still reported first.
  if (token.stop_requested()) return std::unexpected("network");
  // The time limit starts here, so building the client on first use counts against it.
  const auto deadline = Clock::now() + limit;
  auto client = requests.client();
  if (!client) return std::unexpected(client.error());
  // Checked after the client, so a client that cannot be built hides a bad method or header.
  if (kind == Kind::request && !listed(request_methods, request.method)) return std::unexpected("invalid_request");
  for (const auto& [name, value] : request.headers) {
    // Header names are case-insensitive. The lowered copy serves the comparison only; the name is
    // sent as the page wrote it.
    const std::string lowered = headers::lower(name);
    const bool ok = kind == Kind::stream ? listed(stream_headers, lowered) : listed(request_headers, lowered);
    if (!ok) return std::unexpected("invalid_request");
  }
  Exchange exchange{std::move(request.method),
                    std::move(*url),
                    std::move(request.headers),
                    std::move(request.body),
                    config.user_agent,
                    deadline,
                    std::nullopt,
                    std::move(token)};
  // Plain requests keep nullopt and have no idle limit.
  if (kind == Kind::stream) exchange.idle = std::chrono::milliseconds(clamp_ms(idle_ms, config.stream_idle_cap));
  return Prepared{*client, std::move(exchange)};
}

// Whatever the outcome, the id leaves the table before the caller hears of
// it; a poisoned table turns any outcome into "network".
template <class T>
std::function<void(std::expected<T, std::string>)> finisher(
    Requests& requests, std::string id, std::function<void(std::expected<T, std::string>)> done) {
  // Holds requests by reference, so the table must outlive each exchange started with this
  // callback.
  return [&requests, id = std::move(id), done = std::move(done)](std::expected<T, std::string> outcome) {
    if (auto removed = requests.remove(id); !removed) outcome = std::unexpected(removed.error());
    done(std::move(outcome));
  };
}

// Collects a whole answer into its reply frame.
class FrameSink final : public Sink {
 public:
  explicit FrameSink(std::function<void(std::expected<std::vector<std::uint8_t>, std::string>)> finish)
      : finish_(std::move(finish)) {}

  std::expected<void, std::string> on_head(const Head& head) override {
    // Refuses by the announced length before any of the body is stored, and before that length is
    // used to reserve memory below.
    if (head.content_length && *head.content_length > body_cap) return std::unexpected("response_too_large");
    auto frame = frame_head(head.status, head.headers);
    if (!frame) return std::unexpected(frame.error());
    frame_ = std::move(*frame);
    // Marks where the body starts in the frame, so that the cap counts body bytes alone. With a
    // head of 64 bytes, a frame of 164 bytes holds 100 bytes of body.
    head_size_ = frame_.size();
    if (head.content_length) frame_.reserve(head_size_ + *head.content_length);
    return {};
  }

  std::expected<void, std::string> on_data(std::span<const std::uint8_t> data) override {
    // The running count is needed as well, since an answer may come without a content length.
    if (frame_.size() - head_size_ + data.size() > body_cap) return std::unexpected("response_too_large");
    frame_.insert(frame_.end(), data.begin(), data.end());
    return {};
  }

  void on_end(std::expected<void, std::string> outcome) override {
    // A failed exchange drops what was collected; the caller gets the error and no partial frame.
    if (!outcome) return finish_(std::unexpected(outcome.error()));
    finish_(std::move(frame_));
  }

 private:
  std::function<void(std::expected<std::vector<std::uint8_t>, std::string>)> finish_;
  std::vector<std::uint8_t> frame_;
  std::size_t head_size_ = 0;
};

// Turns an event into its payload and picks the channel call that fits, JSON or raw bytes. An
// event that cannot be encoded and a channel that does not take it both come back as errors.
std::expected<void, std::string> send(velun_shell::Channel& channel, StreamEvent event) {
  auto payload = std::move(event).ipc();
  if (!payload) return std::unexpected(payload.error());
  const bool delivered = payload->is_json()
                             ? channel.send_json(std::move(std::get<velun_shell::Payload::Json>(payload->value).text))
                             : channel.send_bytes(std::move(std::get<velun_shell::Payload::Bytes>(payload->value).data));
  if (!delivered) return std::unexpected("network");
  return {};
}

// Forwards a streamed answer to the page's channel as it arrives.
class ChannelSink final : public Sink {
 public:
  ChannelSink(std::shared_ptr<velun_shell::Channel> events, std::function<void(std::expected<void, std::string>)> finish)
      : events_(std::move(events)), finish_(std::move(finish)) {}

  std::expected<void, std::string> on_head(const Head& head) override {
    if (head.content_length && *head.content_length > body_cap) return std::unexpected("response_too_large");
    return send(*events_, {StreamEvent::Headers{head.status, head.headers}});
  }

  std::expected<void, std::string> on_data(std::span<const std::uint8_t> data) override {
    // Tested before forwarding, so the chunk that would pass the cap is not sent, though earlier
    // chunks have already reached the page.
    if (forwarded_ + data.size() > body_cap) return std::unexpected("response_too_large");
    forwarded_ += data.size();
    // A span owns nothing, so its bytes are copied into the event.
    return send(*events_, {StreamEvent::Chunk{{data.begin(), data.end()}}});
  }

  void on_end(std::expected<void, std::string> outcome) override {
    // The end event goes out only after a successful exchange, and failing to send it turns the
    // success into an error. After a failure the page gets no end event; the error goes through
    // finish_ alone.
    if (outcome) outcome = send(*events_, {StreamEvent::End{}});
    finish_(std::move(outcome));
  }

 private:
  std::shared_ptr<velun_shell::Channel> events_;
  std::function<void(std::expected<void, std::string>)> finish_;
  std::uint64_t forwarded_ = 0;
};

// The exchange of api_request: the whole answer as its reply frame.
void execute(Client& client, Exchange exchange,
             std::function<void(std::expected<std::vector<std::uint8_t>, std::string>)> finish) {
  control_client::start(client, std::move(exchange), std::make_shared<FrameSink>(std::move(finish)));
}

// The exchange of api_stream: the answer forwarded to events as it arrives.
void execute_stream(Client& client, Exchange exchange, std::shared_ptr<velun_shell::Channel> events,
                    std::function<void(std::expected<void, std::string>)> finish) {
  control_client::start(client, std::move(exchange),
                        std::make_shared<ChannelSink>(std::move(events), std::move(finish)));
}

}  // namespace

// Accepts two shapes: an array of exactly url, method, headers, body and timeoutMs in that order,
// or an object with those keys. The array must hold a null where there is no body, while the
// object may leave the key out.
std::expected<Request, std::string> read_request(const nlohmann::json& value) {
  if (value.is_array()) {
    if (value.size() != 5) return std::unexpected("the request array must hold five values");
    return read_fields(value[0], value[1], value[2], &value[3], value[4]);
  }
  if (!value.is_object()) return std::unexpected("the request must be an object");
  // Reading a missing key of a const JSON object with [] is undefined, so presence is checked
  // before the reads below.
  for (const char* key : {"url", "method", "headers", "timeoutMs"}) {
    if (!value.contains(key)) return std::unexpected(std::string("missing \"") + key + "\"");
  }
  const auto body = value.find("body");
  return read_fields(value["url"], value["method"], value["headers"], body == value.end() ? nullptr : &*body,
                     value["timeoutMs"]);
}

// Builds the start of a reply: the length of the JSON head in four bytes, then the JSON with
// status and headers. Should a header name occur twice, the later value wins.
std::expected<std::vector<std::uint8_t>, std::string> frame_head(std::uint16_t status, const HeaderMap& headers) {
  std::string text;
  try {
    nlohmann::ordered_json head;
    head["status"] = status;
    head["headers"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : headers) head["headers"][name] = value;
    // Throws when a header value is not valid UTF-8, which the catch turns into "network".
    text = head.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("network");
  }
  const auto n = static_cast<std::uint32_t>(text.size());
  // Highest byte first: a head of 300 bytes gives 0, 0, 1, 44.
  std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

std::expected<std::vector<std::uint8_t>, std::string> Response::ipc() const {
  auto frame = frame_head(status, headers);
  if (!frame) return frame;
  // The body follows without a length of its own; it is whatever remains after the head.
  frame->insert(frame->end(), body.begin(), body.end());
  return frame;
}

// Chunks go as raw bytes and the other events as JSON, so the payload's form tells data from
// control messages. It is callable on an rvalue only, because the chunk's bytes are moved out.
std::expected<velun_shell::Payload, std::string> StreamEvent::ipc() && {
  if (auto* chunk = std::get_if<Chunk>(&value)) {
    return velun_shell::Payload{velun_shell::Payload::Bytes{std::move(chunk->bytes)}};
  }
  try {
    nlohmann::ordered_json message;
    if (auto* head = std::get_if<Headers>(&value)) {
      message["type"] = "headers";
      message["status"] = head->status;
      message["headers"] = nlohmann::ordered_json::object();
      for (const auto& [name, text] : head->headers) message["headers"][name] = text;
    } else {
      message["type"] = "end";
    }
    return velun_shell::Payload{velun_shell::Payload::Json{message.dump()}};
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("network");
  }
}

bool allowed(const Url& url, std::string_view service_host) {
  if (url.user() || url.password()) return false;
  // The host must match exactly, so a subdomain of it is refused too.
  if (url.scheme() != "https" || url.host() != service_host) return false;
  const auto port = url.port();
  // No port or an explicit 443 passes; 8443 does not.
  return !port || *port == "443";
}

Requests::Requests(TransportConfig config) : config_(std::move(config)) {}

Requests::~Requests() = default;

// Drops expired marks, then the ones closest to expiry until no more than marks_kept remain: with
// 257 live marks, one goes. Registered requests carry no expiry and are left alone. The caller
// must hold the table's lock.
void Requests::prune(Table& table, Clock::time_point now) {
  std::erase_if(table, [now](const auto& item) { return item.second.expiry && *item.second.expiry <= now; });
  for (;;) {
    const auto marks = std::ranges::count_if(table, [](const auto& item) { return !item.second.registered; });
    if (static_cast<std::size_t>(marks) <= marks_kept) return;
    auto oldest = table.end();
    for (auto it = table.begin(); it != table.end(); ++it) {
      if (!it->second.expiry) continue;
      if (oldest == table.end() || *it->second.expiry < *oldest->second.expiry ||
          (*it->second.expiry == *oldest->second.expiry && it->second.order < oldest->second.order)) {
        oldest = it;
      }
    }
    // Without a candidate there is nothing to erase, and going round again would not end.
    if (oldest == table.end()) return;
    table.erase(oldest);
  }
}

// Turns an id into a running request. A mark left by an earlier cancel from the same window is
// taken over with its stopped token, so the request ends in prepare. An id that is already
// running, or that belongs to another window, is refused.
std::expected<std::stop_token, std::string> Requests::register_for_window(std::string_view id,
                                                                          std::string_view window_label) {
  auto guard = table_.lock();
  if (!guard) return std::unexpected("network");
  State& state = **guard;
  // Pruned before the lookup, so that an expired mark cannot stop a new request.
  prune(state.entries, config_.clock());
  auto [it, inserted] = state.entries.try_emplace(std::string(id));
  RequestEntry& entry = it->second;
  if (inserted) {
    entry.window_label = std::string(window_label);
    entry.order = state.next_order++;
  }
  if (entry.registered || entry.window_label != window_label) return std::unexpected("invalid_request");
  entry.registered = true;
  // Without an expiry the entry is no longer a mark, and prune keeps it until remove or
  // cancel_window.
  entry.expiry.reset();
  return entry.token.get_token();
}

// Stops a known request, or leaves a mark when the id is not known yet. A running entry stays in
// the table until its finisher removes it. Success does not tell the caller whether anything was
// stopped.
std::expected<void, std::string> Requests::cancel(std::string_view id, std::string_view window_label) {
  auto guard = table_.lock();
  if (!guard) return std::unexpected("network");
  State& state = **guard;
  const auto now = config_.clock();
  prune(state.entries, now);
  auto [it, inserted] = state.entries.try_emplace(std::string(id));
  RequestEntry& entry = it->second;
  if (inserted) {
    entry.window_label = std::string(window_label);
    entry.expiry = now + config_.early_cancel_life;
    entry.order = state.next_order++;
  }
  // Another window's request is left running, and the call still succeeds.
  if (entry.window_label == window_label) entry.token.request_stop();
  // The mark just added may have taken the count over the limit.
  prune(state.entries, now);
  return {};
}

std::expected<void, std::string> Requests::cancel_window(std::string_view window_label) {
  auto guard = table_.lock();
  if (!guard) return std::unexpected("network");
  std::erase_if((*guard)->entries, [window_label](auto& item) {
    if (item.second.window_label != window_label) return false;
    // Tokens already handed out share the stop state, so they still see the stop after the entry
    // is erased. Stop callbacks run right here, with the table locked.
    item.second.token.request_stop();
    return true;
  });
  return {};
}

// Removing an id that is not there succeeds, as happens when cancel_window has already erased it.
std::expected<void, std::string> Requests::remove(std::string_view id) {
  auto guard = table_.lock();
  if (!guard) return std::unexpected("network");
  (*guard)->entries.erase(std::string(id));
  return {};
}

std::size_t Requests::pending_count() const {
  auto guard = table_.lock();
  // A poisoned lock also reads as zero, so zero alone does not prove the table is empty.
  if (!guard) return 0;
  // Marks are not counted, since no request runs for them yet.
  return static_cast<std::size_t>(
      std::ranges::count_if((*guard)->entries, [](const auto& item) { return item.second.registered; }));
}

std::expected<Client*, std::string> Requests::client() {
  // Concurrent first calls wait for one build. Its result is kept even when it is an error, so a
  // failed build is not tried again.
  std::call_once(client_once_, [this] {
    client_ = control_client::build(config_.network);
  });
  if (!client_) return std::unexpected(client_.error());
  return client_->get();
}

void api_request(Requests& requests, std::string_view window_label, std::string id, Request request,
                 RequestDone done) {
  auto token = requests.register_for_window(id, window_label);
  // Calls done directly, not through a finisher: the id may belong to a request still running, and
  // a finisher would remove that entry.
  if (!token) return done(std::unexpected(token.error()));
  auto finish = finisher<std::vector<std::uint8_t>>(requests, std::move(id), std::move(done));
  auto prepared = prepare(requests, std::move(request), std::move(*token), Kind::request, 0);
  // From here on the id is in the table, so a refusal has to go through finish to take it out
  // again.
  if (!prepared) return finish(std::unexpected(prepared.error()));
  execute(*prepared->client, std::move(prepared->exchange), std::move(finish));
}

// Follows the steps of api_request, but the answer goes to events while done gets only the
// outcome. When a check refuses the request, the channel receives no event.
void api_stream(Requests& requests, std::string_view window_label, std::string id, Request request,
                std::uint64_t idle_timeout_ms, std::shared_ptr<velun_shell::Channel> events, StreamDone done) {
  auto token = requests.register_for_window(id, window_label);
  if (!token) return done(std::unexpected(token.error()));
  auto finish = finisher<void>(requests, std::move(id), std::move(done));
  auto prepared = prepare(requests, std::move(request), std::move(*token), Kind::stream, idle_timeout_ms);
  if (!prepared) return finish(std::unexpected(prepared.error()));
  execute_stream(*prepared->client, std::move(prepared->exchange), std::move(events), std::move(finish));
}

std::expected<void, std::string> api_cancel(Requests& requests, std::string_view window_label, std::string_view id) {
  // Requests::cancel takes the id first, the reverse of this function; both are string views, so a
  // swap would still compile.
  return requests.cancel(id, window_label);
}

}  // namespace velun_lib::api_transport
