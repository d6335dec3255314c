// Streamed service requests against the local stand-in of the service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "api_transport/api_transport.hpp"
#include "support/test_service.hpp"
#include "support/transport_test.hpp"

namespace {

using namespace std::chrono_literals;
using velun_lib::api_transport::api_cancel;
using velun_lib::api_transport::api_stream;
using velun_lib::api_transport::Request;
using velun_lib::api_transport::Requests;
using velun_lib::api_transport::TransportConfig;
using json = nlohmann::json;
using velun_test::error_of;
using velun_test::header_pairs;

// The page's channel: keeps every message in arrival order.
class RecordingChannel : public velun_shell::Channel {
 public:
  using Message = std::variant<std::string, std::vector<std::uint8_t>>;  // JSON text or raw bytes

  std::uint64_t id() const override { return 1; }
  bool send_json(std::string text) override { return keep(std::move(text)); }
  bool send_bytes(std::vector<std::uint8_t> bytes) override { return keep(std::move(bytes)); }

  std::vector<Message> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool wait_for_messages(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, 60s, [&] { return messages_.size() >= count; });
  }
  void go_away() { alive_ = false; }

 private:
  bool keep(Message message) {
    if (!alive_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
    arrived_.notify_all();
    return true;
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Message> messages_;
  std::atomic<bool> alive_{true};
};

using Outcome = std::expected<void, std::string>;

// The body as the chunks forwarded it, and whether the messages had the
// headers-first, raw-chunks, end-last shape.
struct Transcript {
  json head;
  std::string body;
  bool ended = false;
  std::size_t chunks = 0;
};

Transcript read_transcript(const std::vector<RecordingChannel::Message>& messages) {
  Transcript t;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&messages[i])) {
      EXPECT_FALSE(t.head.is_null()) << "a chunk before the headers message";
      EXPECT_FALSE(t.ended) << "a chunk after the end message";
      t.body.append(bytes->begin(), bytes->end());
      ++t.chunks;
      continue;
    }
    const json message = json::parse(std::get<std::string>(messages[i]));
    if (i == 0) {
      EXPECT_EQ(message["type"], "headers");
      t.head = message;
    } else {
      EXPECT_EQ(message, json({{"type", "end"}}));
      EXPECT_EQ(i, messages.size() - 1) << "the end message is not last";
      t.ended = true;
    }
  }
  return t;
}

Request post(std::string path = "/ai/messages", std::uint64_t timeout_ms = 20'000) {
  return {velun_test::TestService::url(path),
          "POST",
          {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}, {"Authorization", "Bearer t"}},
          R"({"messages":[]})",
          timeout_ms};
}

class ApiStream : public velun_test::TransportTest {
 protected:
  explicit ApiStream(Adjust adjust = nullptr) : TransportTest(adjust) {}

  struct Running {
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    velun_test::Awaited<Outcome> outcome;
    Outcome wait() { return outcome.wait(); }
  };

  Running start(Request request, std::uint64_t idle_ms = 20'000, std::string id = "s") {
    Running running;
    api_stream(requests_, "main", std::move(id), std::move(request), idle_ms, running.channel, running.outcome.done());
    return running;
  }

  // A scripted reply to the stream's POST.
  void script(const json& reply) {
    TransportTest::script({{"method", "POST"}, {"path", "/ai/messages"}, {"reply", reply}});
  }
};

TEST_F(ApiStream, ForwardsHeadThenEveryChunkInOrderThenTheEnd) {
  const json events = json::array({{{"event", "message_start"}, {"data", "{\"a\":1}"}},
                                   {{"event", "delta"}, {"data", "za\u017c\u00f3\u0142\u0107"}},
                                   {{"event", "message_stop"}, {"data", "{}"}}});
  // Cuts inside the event name, inside a multi-byte letter and at the very end.
  script({{"headers", header_pairs({{"Content-Type", "text/event-stream"}, {"X-Odd", "caf\u00e9"}})},
          {"sse", {{"events", events}, {"splitAt", {3, 41, 44, 45, 60}}, {"delayMs", 25}}}});
  auto running = start(post());
  ASSERT_TRUE(running.wait());
  const Transcript t = read_transcript(running.channel->messages());
  EXPECT_EQ(t.head["status"], 200);
  EXPECT_EQ(t.head["headers"]["content-type"], "text/event-stream");
  EXPECT_FALSE(t.head["headers"].contains("x-odd"));
  EXPECT_EQ(std::get<std::string>(running.channel->messages()[0]).rfind(R"({"type":"headers","status":200,)", 0), 0u);
  EXPECT_TRUE(t.ended);
  EXPECT_GE(t.chunks, 2u);  // paced pieces are forwarded as they come, not gathered
  std::string expected;
  for (const auto& e : events) {
    expected += "event: " + e["event"].get<std::string>() + "\ndata: " + e["data"].get<std::string>() + "\n\n";
  }
  EXPECT_EQ(t.body, expected);
  EXPECT_EQ(requests_.pending_count(), 0u);

  const json got = json::parse(service_.requests("/ai/messages")).at(0);
  EXPECT_EQ(got["bodyBase64"], "eyJtZXNzYWdlcyI6W119");  // {"messages":[]}
}

TEST_F(ApiStream, ErrorStatusesAndEmptyBodiesStillStreamToTheEnd) {
  struct Case {
    int status;
    const char* body;
  };
  int n = 0;
  for (const Case& c : {Case{429, R"({"error":"rate_limited"})"}, Case{500, "internal"}, Case{200, ""}}) {
    service_.reset();
    script({{"status", c.status}, {"chunks", json::array({{{"text", c.body}}})}});
    auto running = start(post(), 20'000, "s" + std::to_string(n++));
    ASSERT_TRUE(running.wait()) << c.status;
    const Transcript t = read_transcript(running.channel->messages());
    EXPECT_EQ(t.head["status"], c.status);
    EXPECT_EQ(t.body, c.body);
    EXPECT_TRUE(t.ended);
    if (std::string(c.body).empty()) {
      EXPECT_EQ(running.channel->messages().size(), 2u);
    }
  }
}

TEST_F(ApiStream, RefusesOtherPathsMethodsAndHeaders) {
  struct Case {
    const char* what;
    Request request;
  };
  Request trailing = post("/ai/messages/");
  Request get = post();
  get.method = "GET";
  Request other_path = post("/me");
  Request restore = post();
  restore.headers.emplace_back("X-Velun-Restore-Results", "1");
  Request foreign_host = post();
  foreign_host.url = "https://other.velun.app/ai/messages";
  int n = 0;
  for (const auto& c : std::vector<Case>{{"trailing slash", trailing},
                                         {"GET", get},
                                         {"other path", other_path},
                                         {"restore header", restore},
                                         {"other host", foreign_host}}) {
    auto running = start(c.request, 20'000, "bad" + std::to_string(n++));
    EXPECT_EQ(error_of(running.wait()), "invalid_request") << c.what;
    EXPECT_TRUE(running.channel->messages().empty()) << c.what;
  }
  EXPECT_EQ(json::parse(service_.requests()).size(), 0u);

  auto with_query = start(post("/ai/messages?stream=1"), 20'000, "query");
  EXPECT_TRUE(with_query.wait());
}

TEST_F(ApiStream, IdleLimitCoversTheHeadAndEveryGapButNotASteadyStream) {
  script({{"headDelayMs", 3000}, {"body", "late"}});
  auto start_at = std::chrono::steady_clock::now();
  auto slow_head = start(post(), 0, "idle0");  // 0 behaves as 1 ms
  EXPECT_EQ(error_of(slow_head.wait()), "request_timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start_at, 2500ms);
  EXPECT_TRUE(slow_head.channel->messages().empty());

  service_.reset();
  script({{"chunks", json::array({{{"text", "a"}}, {{"text", "b"}, {"delayMs", 3000}}})}});
  start_at = std::chrono::steady_clock::now();
  auto gap = start(post(), 400, "gap");
  EXPECT_EQ(error_of(gap.wait()), "request_timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start_at, 2500ms);
  const Transcript t = read_transcript(gap.channel->messages());
  EXPECT_EQ(t.body, "a");
  EXPECT_FALSE(t.ended);

  // A chunk every 100 ms with a 2 s idle limit runs well past one idle limit.
  service_.reset();
  json steady = json::array();
  for (int i = 0; i < 30; ++i) steady.push_back({{"text", "."}, {"delayMs", 100}});
  script({{"chunks", steady}});
  auto paced = start(post(), 2000, "paced");
  ASSERT_TRUE(paced.wait());
  EXPECT_EQ(read_transcript(paced.channel->messages()).body, std::string(30, '.'));
}

class ApiStreamShortCaps : public ApiStream {
 protected:
  ApiStreamShortCaps()
      : ApiStream([](TransportConfig& config) {
          config.stream_time_cap = 800ms;
          config.stream_idle_cap = 300ms;
        }) {}
};

TEST_F(ApiStreamShortCaps, HugeLimitsAreClampedAndAnEndlessStreamTimesOut) {
  // An idle limit far above the cap waits only as long as the cap.
  script({{"headDelayMs", 3000}, {"body", "late"}});
  auto start_at = std::chrono::steady_clock::now();
  auto slow_head = start(post("/ai/messages", 3'600'000), 1'000'000, "idle");
  EXPECT_EQ(error_of(slow_head.wait()), "request_timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start_at, 2500ms);

  // A stream that never ends stops at the total cap, without an end message.
  service_.reset();
  script({{"headers", header_pairs({{"Content-Type", "text/event-stream"}})},
          {"repeat", {{"text", "data: tick\n\n"}, {"intervalMs", 50}}}});
  start_at = std::chrono::steady_clock::now();
  auto endless = start(post("/ai/messages", 3'600'000), 1'000'000, "endless");
  EXPECT_EQ(error_of(endless.wait()), "request_timeout");
  const auto took = std::chrono::steady_clock::now() - start_at;
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 3000ms);
  const Transcript t = read_transcript(endless.channel->messages());
  EXPECT_FALSE(t.ended);
  EXPECT_GE(t.chunks, 3u);
  EXPECT_EQ(requests_.pending_count(), 0u);
}

TEST_F(ApiStream, CancelAfterTheHeadersEndsWithoutAnEndMessage) {
  script({{"repeat", {{"text", "data: tick\n\n"}, {"intervalMs", 30}}}});
  auto running = start(post(), 20'000, "cancel-me");
  ASSERT_TRUE(running.channel->wait_for_messages(2));
  ASSERT_TRUE(api_cancel(requests_, "main", "cancel-me"));
  EXPECT_EQ(error_of(running.wait()), "network");
  const auto seen = running.channel->messages();
  EXPECT_FALSE(read_transcript(seen).ended);
  // The client's one thread delivers every message: once a later stream has
  // run to its end on it, anything the cancelled one still had would be in.
  service_.reset();
  script({{"chunks", json::array({{{"text", "after"}}})}});
  auto later = start(post(), 20'000, "later");
  ASSERT_TRUE(later.wait());
  EXPECT_EQ(read_transcript(later.channel->messages()).body, "after");
  EXPECT_EQ(running.channel->messages().size(), seen.size()) << "messages after the cancel";
  EXPECT_EQ(requests_.pending_count(), 0u);
}

TEST_F(ApiStream, NavigationStopsTheStream) {
  script({{"repeat", {{"text", "data: tick\n\n"}, {"intervalMs", 30}}}});
  auto running = start(post(), 20'000, "nav");
  ASSERT_TRUE(running.channel->wait_for_messages(2));
  ASSERT_TRUE(requests_.cancel_window("main"));
  EXPECT_EQ(error_of(running.wait()), "network");
  EXPECT_FALSE(read_transcript(running.channel->messages()).ended);
}

TEST_F(ApiStream, APageThatIsGoneFailsTheStream) {
  script({{"repeat", {{"text", "data: tick\n\n"}, {"intervalMs", 30}}}});
  auto running = start(post(), 20'000, "gone");
  ASSERT_TRUE(running.channel->wait_for_messages(2));
  running.channel->go_away();
  EXPECT_EQ(error_of(running.wait()), "network");
}

TEST_F(ApiStream, StopsForwardingPast32MiB) {
  constexpr std::uint64_t cap = 33'554'432;
  script({{"bodySize", cap + 1}, {"contentLength", "none"}});
  auto chunked = start(post(), 60'000, "big");
  EXPECT_EQ(error_of(chunked.wait()), "response_too_large");
  const Transcript t = read_transcript(chunked.channel->messages());
  EXPECT_LE(t.body.size(), cap);
  EXPECT_FALSE(t.ended);

  service_.reset();
  script({{"contentLength", cap + 1}, {"after", "hold"}});
  auto declared = start(post(), 60'000, "declared");
  EXPECT_EQ(error_of(declared.wait()), "response_too_large");
  EXPECT_TRUE(declared.channel->messages().empty());
}

}  // namespace
