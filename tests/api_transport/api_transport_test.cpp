// Service requests against the local stand-in of the service, over TLS on
// loopback with certificate and host name checks on.
#include "api_transport/api_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_clock.hpp"
#include "support/test_service.hpp"
#include "support/transport_test.hpp"

namespace {

using namespace std::chrono_literals;
using velun_lib::api_transport::api_cancel;
using velun_lib::api_transport::api_request;
using velun_lib::api_transport::Request;
using velun_lib::api_transport::Requests;
using velun_lib::api_transport::TransportConfig;
using json = nlohmann::json;
using velun_test::error_of;
using velun_test::header_pairs;

constexpr std::size_t mib32 = 33'554'432;

using Outcome = std::expected<std::vector<std::uint8_t>, std::string>;

struct Frame {
  int status = 0;
  json headers;
  std::string body;
};

Frame parse_frame(const std::vector<std::uint8_t>& bytes) {
  EXPECT_GE(bytes.size(), 4u);
  const std::size_t n = (std::size_t{bytes[0]} << 24) | (std::size_t{bytes[1]} << 16) | (std::size_t{bytes[2]} << 8) |
                        std::size_t{bytes[3]};
  const std::string head(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  const json parsed = json::parse(head);
  return {parsed.at("status").get<int>(), parsed.at("headers"),
          std::string(bytes.begin() + 4 + static_cast<std::ptrdiff_t>(n), bytes.end())};
}

std::string url(std::string_view path) { return velun_test::TestService::url(path); }

Request get(std::string path, std::uint64_t timeout_ms = 20'000) {
  return {velun_test::TestService::url(path), "GET", {}, std::nullopt, timeout_ms};
}

// A request running in the background; its outcome can be awaited.
class Pending {
 public:
  Pending(Requests& requests, std::string window, std::string id, Request request) {
    api_request(requests, window, std::move(id), std::move(request), outcome_.done());
  }
  Outcome wait() { return outcome_.wait(); }
  bool done() const { return outcome_.ready(); }

 private:
  velun_test::Awaited<Outcome> outcome_;
};

Outcome call(Requests& requests, Request request, std::string id = "r", std::string window = "main") {
  return Pending(requests, std::move(window), std::move(id), std::move(request)).wait();
}

template <class Clock = std::chrono::steady_clock>
auto elapsed_since(typename Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Waits until the stand-in has received count requests on path.
json wait_for_requests(velun_test::TestService& service, const std::string& path, std::size_t count) {
  return json::parse(service.wait_for(path, {.count = count}));
}

class ApiRequest : public velun_test::TransportTest {
 protected:
  explicit ApiRequest(Adjust adjust = nullptr) : TransportTest(adjust) {}
};

// ---- the request record and the frame --------------------------------------

TEST(ApiRequestRecord, ReadsObjectAndArrayFormsAndRefusesBadFields) {
  auto object = velun_lib::api_transport::read_request(json::parse(
      R"({"url":"https://api.velun.app/me","method":"GET","headers":{"Accept":"application/json"},"timeoutMs":5,"extra":1})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->url, "https://api.velun.app/me");
  EXPECT_EQ(object->headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"}}));
  EXPECT_FALSE(object->body);
  EXPECT_EQ(object->timeout_ms, 5u);

  auto array = velun_lib::api_transport::read_request(
      json::parse(R"(["https://api.velun.app/x","POST",{},"{\"a\":1}",18446744073709551615])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->body, std::optional<std::string>("{\"a\":1}"));
  EXPECT_EQ(array->timeout_ms, UINT64_MAX);

  for (const char* bad : {
           R"({"url":"u","method":"GET","headers":{},"timeoutMs":-1})",
           R"({"url":"u","method":"GET","headers":{},"timeoutMs":1.5})",
           R"({"url":"u","method":"GET","headers":{}})",
           R"({"url":"u","method":"GET","headers":{"a":1},"timeoutMs":1})",
           R"({"url":"u","method":"GET","headers":{},"body":5,"timeoutMs":1})",
           R"({"url":1,"method":"GET","headers":{},"timeoutMs":1})",
           R"(["u","GET",{},null])",
       }) {
    EXPECT_FALSE(velun_lib::api_transport::read_request(json::parse(bad))) << bad;
  }
}

TEST(ApiRequestFrame, HeadLengthBigEndianThenCompactHeadThenBody) {
  velun_lib::api_transport::Response response{201, {{"b", "2"}, {"a", "1"}}, {0, 1, 2}};
  auto frame = response.ipc();
  ASSERT_TRUE(frame);
  const std::string head = R"({"status":201,"headers":{"a":"1","b":"2"}})";
  ASSERT_EQ(frame->size(), 4 + head.size() + 3);
  EXPECT_EQ((std::vector<std::uint8_t>(frame->begin(), frame->begin() + 4)),
            (std::vector<std::uint8_t>{0, 0, 0, static_cast<std::uint8_t>(head.size())}));
  EXPECT_EQ(std::string(frame->begin() + 4, frame->end() - 3), head);
  EXPECT_EQ((std::vector<std::uint8_t>(frame->end() - 3, frame->end())), (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(ApiRequestUrl, AllowsOnlyTheServiceHostOverHttpsOnItsDefaultPort) {
  using velun_platform::http::Url;
  const std::vector<std::pair<const char*, bool>> cases{
      {"https://api.velun.app/me", true},
      {"https://api.velun.app:443/me", true},
      {"https://API.Velun.App/me?x=1", true},
      {"http://api.velun.app/me", false},
      {"https://api.velun.app:8443/me", false},
      {"https://api.velun.app:80/me", false},
      {"https://other.velun.app/me", false},
      {"https://api.velun.app.evil.test/me", false},
      {"https://user@api.velun.app/me", false},
      {"https://user:secret@api.velun.app/me", false},
      {"https://:secret@api.velun.app/me", false},
      {"https://api.velun.app\\@evil.test/me", false},
  };
  for (const auto& [text, expected] : cases) {
    auto url = Url::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(velun_lib::api_transport::allowed(*url, "api.velun.app"), expected) << text;
  }
  EXPECT_FALSE(Url::parse("not a url"));
  EXPECT_FALSE(Url::parse("/relative/path"));
}

// ---- exchanges --------------------------------------------------------------

TEST_F(ApiRequest, SendsExactlyThePageHeadersTheUserAgentAndTheBody) {
  script({{"method", "PATCH"}, {"path", "/files/7"}, {"reply", {{"status", 200}, {"body", "{}"}}}});
  Request request{url("/files/7?view=1"),
                  "PATCH",
                  {{"Content-Type", "application/json"}, {"AUTHORIZATION", "Bearer t"}, {"X-Velun-Restore-Results", "1"}},
                  R"({"name":"a"})",
                  20'000};
  auto outcome = call(requests_, request);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(parse_frame(*outcome).status, 200);

  const json got = seen("/files/7").at(0);
  EXPECT_EQ(got["method"], "PATCH");
  EXPECT_EQ(got["path"], "/files/7?view=1");
  json names = json::array();
  for (const auto& header : got["headers"]) {
    std::string name = header[0];
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
    if (name == "user-agent") {
      EXPECT_EQ(header[1], "Velun/0.1.7 (macOS)");
    }
    if (name == "authorization") {
      EXPECT_EQ(header[1], "Bearer t");
    }
  }
  std::vector<std::string> sorted = names.get<std::vector<std::string>>();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"authorization", "content-length", "content-type", "host", "user-agent",
                                              "x-velun-restore-results"}));
  EXPECT_EQ(got["bodyBase64"], "eyJuYW1lIjoiYSJ9");  // {"name":"a"}

  // Without page headers and body, a GET carries only Host and the user agent.
  ASSERT_TRUE(call(requests_, get("/plain"), "r2"));
  const json plain = seen("/plain").at(0);
  ASSERT_EQ(plain["headers"].size(), 2u) << plain.dump();
  EXPECT_EQ(plain["headers"][0][0], "Host");
  EXPECT_EQ(plain["headers"][0][1], "api.velun.app");
}

TEST_F(ApiRequest, RefusesMethodsHeadersAndUrlsOffTheListWithoutSending) {
  struct Case {
    const char* what;
    Request request;
    const char* code;
  };
  const std::vector<Case> cases{
      {"lower-case method", {url("/x"), "get", {}, std::nullopt, 1000}, "invalid_request"},
      {"HEAD", {url("/x"), "HEAD", {}, std::nullopt, 1000}, "invalid_request"},
      {"OPTIONS", {url("/x"), "OPTIONS", {}, std::nullopt, 1000}, "invalid_request"},
      {"other header", {url("/x"), "GET", {{"Accept", "*/*"}, {"X-Request-Id", "1"}}, std::nullopt, 1000},
       "invalid_request"},
      {"plain http", {"http://api.velun.app/x", "GET", {}, std::nullopt, 1000}, "invalid_request"},
      {"other port", {"https://api.velun.app:8443/x", "GET", {}, std::nullopt, 1000}, "invalid_request"},
      {"user info", {"https://me@api.velun.app/x", "GET", {}, std::nullopt, 1000}, "invalid_request"},
      {"not a URL", {"::", "GET", {}, std::nullopt, 1000}, "invalid_request"},
      {"line break in a value", {url("/x"), "GET", {{"Authorization", "a\r\nX-Evil: 1"}}, std::nullopt, 1000},
       "network"},
      {"NUL in a value", {url("/x"), "GET", {{"Accept", std::string("a\0b", 3)}}, std::nullopt, 1000},
       "network"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call(requests_, c.request, "same-id")), c.code) << c.what;
  }
  EXPECT_EQ(seen("/x").size(), 0u);
  EXPECT_EQ(requests_.pending_count(), 0u);
  // The id was released every time; an explicit :443 is the default port.
  auto admitted = call(requests_, {"https://api.velun.app:443/x", "GET", {}, std::nullopt, 20'000}, "same-id");
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(parse_frame(*admitted).status, 404);
}

TEST_F(ApiRequest, ReturnsEveryStatusAsIsWithItsHeaders) {
  script({{"path", "/moved"},
          {"reply", {{"status", 302}, {"headers", header_pairs({{"Location", "https://api.velun.app/elsewhere"}})}}}});
  script({{"path", "/empty"}, {"reply", {{"status", 204}}}});
  script({{"path", "/headers"},
          {"reply",
           {{"status", 500},
            {"headers", header_pairs({{"X-Twice", "first"}, {"X-Twice", "second"}, {"X-Odd", "caf\u00e9"}, {"X-Tab", "a\tb"}})},
            {"body", "boom"}}}});

  auto moved = call(requests_, get("/moved"), "a");
  ASSERT_TRUE(moved) << moved.error();
  const Frame m = parse_frame(*moved);
  EXPECT_EQ(m.status, 302);
  EXPECT_EQ(m.headers["location"], "https://api.velun.app/elsewhere");
  EXPECT_EQ(seen("/elsewhere").size(), 0u);

  auto empty = call(requests_, get("/empty"), "b");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(parse_frame(*empty).status, 204);
  EXPECT_EQ(parse_frame(*empty).body, "");

  auto odd = call(requests_, get("/headers"), "c");
  ASSERT_TRUE(odd) << odd.error();
  const Frame h = parse_frame(*odd);
  EXPECT_EQ(h.status, 500);
  EXPECT_EQ(h.body, "boom");
  EXPECT_EQ(h.headers["x-twice"], "second");
  EXPECT_EQ(h.headers["x-tab"], "a\tb");
  EXPECT_FALSE(h.headers.contains("x-odd"));
}

TEST_F(ApiRequest, ReadsBodiesUpTo32MiBAndRefusesOneByteMore) {
  script({{"path", "/declared"}, {"reply", {{"bodySize", mib32}}}});
  script({{"path", "/chunked"}, {"reply", {{"bodySize", mib32}, {"contentLength", "none"}}}});
  script({{"path", "/declared-over"}, {"reply", {{"contentLength", mib32 + 1}, {"after", "hold"}}}});
  script({{"path", "/chunked-over"}, {"reply", {{"bodySize", mib32 + 1}, {"contentLength", "none"}}}});

  for (const char* path : {"/declared", "/chunked"}) {
    auto outcome = call(requests_, get(path), path);
    ASSERT_TRUE(outcome) << path << ": " << outcome.error();
    const Frame frame = parse_frame(*outcome);
    ASSERT_EQ(frame.body.size(), mib32) << path;
    // The stand-in's bytes follow i mod 251.
    for (std::size_t i : {std::size_t{0}, std::size_t{250}, std::size_t{251}, mib32 / 2 + 7, mib32 - 1}) {
      EXPECT_EQ(static_cast<unsigned char>(frame.body[i]), i % 251) << path << " at " << i;
    }
  }
  // A declared oversize body is refused on its head: the stand-in sends none.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(call(requests_, get("/declared-over"), "o1")), "response_too_large");
  EXPECT_LT(elapsed_since(start), 10s);
  EXPECT_EQ(error_of(call(requests_, get("/chunked-over"), "o2")), "response_too_large");
  EXPECT_EQ(requests_.pending_count(), 0u);
}

TEST_F(ApiRequest, PoolsOneConnectionForSuccessiveRequests) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(call(requests_, get("/pooled"), "p" + std::to_string(i)));
  const json got = seen("/pooled");
  ASSERT_EQ(got.size(), 5u);
  for (const auto& r : got) EXPECT_EQ(r["connection"], got[0]["connection"]);
}

TEST_F(ApiRequest, TimeLimitCoversTheHeadAndTheBody) {
  script({{"path", "/slow-head"}, {"reply", {{"headDelayMs", 3000}, {"body", "late"}}}});
  script({{"path", "/slow-body"},
          {"reply", {{"chunks", {{{"text", "a"}}, {{"text", "b"}, {"delayMs", 3000}}}}}}});

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(call(requests_, get("/slow-head", 0), "t0")), "request_timeout");  // 0 behaves as 1 ms
  EXPECT_LT(elapsed_since(start), 2500ms);

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(call(requests_, get("/slow-body", 300), "t1")), "request_timeout");
  EXPECT_LT(elapsed_since(start), 2500ms);
}

// The fixture with a shorter cap, so that tests of the cap stay fast.
class ApiRequestShortCap : public ApiRequest {
 protected:
  ApiRequestShortCap() : ApiRequest([](TransportConfig& config) { config.request_time_cap = 300ms; }) {}
};

TEST_F(ApiRequestShortCap, HugeTimeLimitIsClampedToTheCap) {
  script({{"path", "/slow-head"}, {"reply", {{"headDelayMs", 4000}, {"body", "late"}}}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(call(requests_, get("/slow-head", 10'000'000))), "request_timeout");
  EXPECT_GE(elapsed_since(start), 250ms);
  EXPECT_LT(elapsed_since(start), 3000ms);
}

TEST_F(ApiRequest, CancelByIdStopsARunningRequestOfTheSameWindowOnly) {
  script({{"path", "/held"}, {"reply", {{"headDelayMs", 30000}}}});
  Pending mine(requests_, "main", "held", get("/held", 60'000));
  wait_for_requests(service_, "/held", 1);

  // Another window's cancel leaves it alone, and its id stays taken.
  ASSERT_TRUE(api_cancel(requests_, "other", "held"));
  EXPECT_EQ(error_of(call(requests_, get("/x"), "held", "main")), "invalid_request");
  EXPECT_FALSE(mine.done());
  EXPECT_EQ(requests_.pending_count(), 1u);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(api_cancel(requests_, "main", "held"));
  EXPECT_EQ(error_of(mine.wait()), "network");
  EXPECT_LT(elapsed_since(start), 5s);
  EXPECT_EQ(requests_.pending_count(), 0u);
  // The exchange was abandoned: the stand-in sees the connection go.
  EXPECT_TRUE(json::parse(service_.wait_for("/held", {.closed = 1})).at(0)["clientClosed"].get<bool>());
}

TEST_F(ApiRequest, NavigationCancelsTheWindowsRequestsAndMarksOnly) {
  script({{"path", "/held"}, {"reply", {{"headDelayMs", 30000}}}});
  script({{"path", "/slow"}, {"reply", {{"headDelayMs", 500}, {"body", "ok"}}}});
  Pending first(requests_, "main", "a", get("/held", 60'000));
  Pending second(requests_, "main", "b", get("/held", 60'000));
  Pending elsewhere(requests_, "other", "c", get("/slow"));
  ASSERT_TRUE(api_cancel(requests_, "main", "marked"));
  wait_for_requests(service_, "/held", 2);
  EXPECT_EQ(requests_.pending_count(), 3u);

  ASSERT_TRUE(requests_.cancel_window("main"));
  EXPECT_EQ(error_of(first.wait()), "network");
  EXPECT_EQ(error_of(second.wait()), "network");
  auto other = elsewhere.wait();
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(parse_frame(*other).body, "ok");
  EXPECT_EQ(requests_.pending_count(), 0u);
  // The window's mark went too: the same id now goes out normally.
  auto marked = call(requests_, get("/after"), "marked");
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(seen("/after").size(), 1u);
}

TEST_F(ApiRequest, EarlyCancelMarkStopsTheRequestOfTheSameWindowWithoutSending) {
  ASSERT_TRUE(api_cancel(requests_, "main", "early"));
  // A mark still needs a request that passes the URL checks to be claimed.
  EXPECT_EQ(error_of(call(requests_, {"http://api.velun.app/x", "GET", {}, std::nullopt, 1000}, "early")),
            "invalid_request");
  ASSERT_TRUE(api_cancel(requests_, "main", "early"));
  EXPECT_EQ(error_of(call(requests_, get("/early"), "early")), "network");

  ASSERT_TRUE(api_cancel(requests_, "main", "foreign"));
  EXPECT_EQ(error_of(call(requests_, get("/early"), "foreign", "other")), "invalid_request");
  EXPECT_EQ(seen("/early").size(), 0u);
}

TEST_F(ApiRequest, ThreeHundredMarksKeepTheNewest256) {
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(api_cancel(requests_, "main", "m" + std::to_string(i)));
  for (int i = 0; i < 300; ++i) {
    auto outcome = call(requests_, get("/m"), "m" + std::to_string(i));
    if (i < 44) {
      EXPECT_TRUE(outcome) << i << ": " << error_of(outcome);
    } else {
      EXPECT_EQ(error_of(outcome), "network") << i;
    }
  }
  EXPECT_EQ(seen("/m").size(), 44u);
}

// A mark lives for early_cancel_life on the transport's clock, to the tick.
TEST_F(ApiRequest, ExpiredMarkLetsTheRequestThrough) {
  velun_test::TestClock clock;
  TransportConfig config = service_.config();
  config.early_cancel_life = 100ms;
  config.clock = clock.function();
  Requests requests(config);
  ASSERT_TRUE(api_cancel(requests, "main", "kept"));
  ASSERT_TRUE(api_cancel(requests, "main", "late"));
  clock.advance(99ms);
  EXPECT_EQ(error_of(call(requests, get("/late"), "kept")), "network");
  clock.advance(1ms);
  auto outcome = call(requests, get("/late"), "late");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(seen("/late").size(), 1u);
}

// ---- trust ------------------------------------------------------------------

TEST(ApiRequestTrust, CertificatesAreCheckedAgainstTheServiceName) {
  velun_test::TestService service;
  {
    // With the system trust store alone, the stand-in's certificate is refused.
    TransportConfig config = service.config();
    config.network.ca_pem.clear();
    Requests requests(config);
    EXPECT_EQ(error_of(call(requests, get("/x"))), "network");
  }
  {
    // A trusted certificate that does not name the host is refused too.
    TransportConfig config = service.config();
    config.service_host = "files.velun.test";
    config.network.connect_to = {{"files.velun.test", 443, static_cast<std::uint16_t>(service.https_port())}};
    Requests requests(config);
    EXPECT_EQ(error_of(call(requests, {"https://files.velun.test/x", "GET", {}, std::nullopt, 20'000})), "network");
  }
  EXPECT_EQ(json::parse(service.requests()).size(), 0u);
}

// ---- proxies ----------------------------------------------------------------

// The shipped configuration takes proxies from the environment, in lower or
// upper case, and honours no_proxy. Each case sets its variables before the
// client exists and clears them after it is gone.
TEST(ApiRequestProxy, EnvironmentProxiesAreUsedInEitherCaseUnlessExcluded) {
  const char* all_names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                             "http_proxy",  "HTTP_PROXY"};
  for (const char* name : all_names) unsetenv(name);
  velun_test::TestService service;
  struct Case {
    std::vector<std::pair<const char*, std::string>> environment;
    bool tunnelled;
  };
  const std::string proxy = service.proxy_url();
  const std::vector<Case> cases{
      {{{"https_proxy", proxy}}, true},
      {{{"HTTPS_PROXY", proxy}}, true},
      {{{"all_proxy", proxy}}, true},
      {{{"ALL_PROXY", proxy}}, true},
      {{{"HTTPS_PROXY", proxy}, {"NO_PROXY", "api.velun.app"}}, false},
      {{{"https_proxy", proxy}, {"no_proxy", ".velun.app"}}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string what;
    for (const auto& [name, value] : c.environment) {
      setenv(name, value.c_str(), 1);
      what += std::string(name) + " ";
    }
    service.reset();
    {
      TransportConfig config = service.config();
      config.network.proxy.reset();
      Requests requests(config);
      auto outcome = call(requests, get("/via"), "p" + std::to_string(n++));
      ASSERT_TRUE(outcome) << what << outcome.error();
      EXPECT_EQ(parse_frame(*outcome).status, 404) << what;
    }
    for (const char* name : all_names) unsetenv(name);
    const json tunnels = json::parse(service.tunnels());
    EXPECT_EQ(tunnels.size(), c.tunnelled ? 1u : 0u) << what;
    EXPECT_EQ(json::parse(service.requests("/via")).size(), 1u) << what;
  }
}

}  // namespace
