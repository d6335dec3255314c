// The HTTP seam against a tiny scripted listener on 127.0.0.1 (what goes
// over the wire, schemes, redirects, limits, proxies) and against the
// repository's HTTPS stand-in (certificates, the CONNECT proxy).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "listener.hpp"
#include "scratch.hpp"
#include "stand_in.hpp"
#include "velun_platform/http.hpp"

namespace {

namespace http = velun_platform::http;
using http::Error;
using platform_test::Listener;
using platform_test::Reply;

constexpr const char* proxy_variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

const std::string ok_reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Every test starts without proxies in its environment, and the desktop's
// settings are never asked unless a test sets them up itself.
class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : proxy_variables) unsetenv(name);
    setenv("GIO_USE_PROXY_RESOLVER", "dummy", 1);
  }
  void TearDown() override {
    for (const char* name : proxy_variables) unsetenv(name);
  }
};

http::Url url(const std::string& text) {
  auto parsed = http::Url::parse(text);
  if (!parsed) throw std::runtime_error("bad URL in a test: " + text);
  return *parsed;
}

http::Request request_to(const std::string& text) { return http::Request(url(text)); }

// The test network of most tests: http allowed, no proxy.
http::TestNetwork local() {
  http::TestNetwork test;
  test.allow_http = true;
  test.proxy = "";
  return test;
}

struct Collect : http::Receiver {
  std::optional<http::Head> head;
  std::string body;
  http::Flow on_head(const http::Head& received) override {
    head = received;
    return http::Flow::proceed;
  }
  http::Flow on_body(std::span<const std::uint8_t> bytes) override {
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return http::Flow::proceed;
  }
};

http::Outcome perform(const http::Request& request, const http::TestNetwork& test = local(),
                      std::stop_token stop = {}) {
  Collect ignored;
  return http::perform(request, ignored, std::move(stop), test);
}

std::optional<Error::Kind> kind(const http::Outcome& outcome) {
  if (outcome.end) return std::nullopt;
  return outcome.end.error().kind;
}

// An exchange of the shared client that remembers how it ended.
class Ending : public http::Exchange {
 public:
  void on_end(http::Outcome outcome) override {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
    ended_.notify_all();
  }
  http::Outcome wait() {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::seconds(60), [&] { return !outcomes_.empty(); });
    if (outcomes_.empty()) throw std::runtime_error("the exchange never ended");
    return outcomes_.front();
  }
  std::size_t ends() {
    std::lock_guard lock(mutex_);
    return outcomes_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<http::Outcome> outcomes_;
};

http::Outcome through_client(http::Request request, const http::TestNetwork& test = local()) {
  auto client = http::Client::start({test});
  if (!client) throw std::runtime_error(client.error().text);
  auto ending = std::make_shared<Ending>();
  (*client)->send(std::move(request), ending, {});
  return ending->wait();
}

// ---- URLs and the configuration ----------------------------------------------------

TEST_F(Http, UrlsAreParsedOnceAndReadBackAsSent) {
  const auto parsed = http::Url::parse("HTTPS://User:Pw@API.Velun.App:8443/a/b?q=1#frag");
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(parsed->scheme(), "https");
  EXPECT_EQ(parsed->host(), "api.velun.app");
  EXPECT_EQ(parsed->port(), "8443");
  EXPECT_EQ(parsed->user(), "User");
  EXPECT_EQ(parsed->password(), "Pw");
  EXPECT_EQ(parsed->path(), "/a/b");
  const auto plain = http::Url::parse("https://api.velun.app");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->user(), std::nullopt);
  EXPECT_EQ(plain->path(), "/");
  EXPECT_EQ(plain->text(), "https://api.velun.app/");
  const http::Url copy = *plain;
  EXPECT_EQ(copy.text(), plain->text());

  for (const std::string& text :
       std::vector<std::string>{"", "api.velun.app/x", "/relative", "https://", std::string("https://a\0b", 11)}) {
    const auto refused = http::Url::parse(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().kind, Error::Kind::invalid_request);
  }
}

TEST_F(Http, ConnectToMappingsAndScaledLimits) {
  const auto mapping = http::ConnectTo::parse("api.velun.app:443:127.0.0.1:8443");
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->host, "api.velun.app");
  EXPECT_EQ(mapping->port, 443);
  EXPECT_EQ(mapping->local_port, 8443);
  // Only the local machine can be the target of a mapping.
  for (const char* text : {"api.velun.app:443:10.0.0.1:8443", "api.velun.app:443:127.0.0.1", ":443:127.0.0.1:1",
                           "a:0:127.0.0.1:1", "a:443:127.0.0.1:65536", "a:x:127.0.0.1:1"}) {
    EXPECT_FALSE(http::ConnectTo::parse(text)) << text;
  }

  using std::chrono::milliseconds;
  http::TestNetwork test;
  EXPECT_EQ(test.scaled(milliseconds(120'000)), milliseconds(120'000));
  test.limits_divisor = 0;
  EXPECT_EQ(test.scaled(milliseconds(120'000)), milliseconds(120'000));
  test.limits_divisor = 1000;
  EXPECT_EQ(test.scaled(milliseconds(120'000)), milliseconds(120));
  EXPECT_EQ(test.scaled(milliseconds(1'001)), milliseconds(2));
  EXPECT_EQ(test.scaled(milliseconds(1)), milliseconds(1));
  EXPECT_EQ(test.scaled(milliseconds(0)), milliseconds(1));
}

// ---- schemes and redirects ----------------------------------------------------------

// Every URL but https (http only when the test configuration allows it) is
// refused before a connection is made: the listener it names, which is also
// the proxy the environment names, never sees one. A control request then
// proves that the listener was reachable all along.
TEST_F(Http, SchemesOtherThanHttpsAreRefusedBeforeAnyConnection) {
  Listener listener(Listener::always(ok_reply));
  const std::string at = "127.0.0.1:" + std::to_string(listener.port());
  setenv("all_proxy", listener.origin().c_str(), 1);
  setenv("http_proxy", listener.origin().c_str(), 1);
  const std::vector<std::string> refused{"http://" + at + "/x",   "file:///etc/hostname", "file://" + at + "/x",
                                         "gopher://" + at + "/x", "dict://" + at + "/d:x", "ftp://" + at + "/x",
                                         "ftps://" + at + "/x",   "ws://" + at + "/x",    "ldap://" + at + "/x"};
  http::TestNetwork allow_http = local();
  allow_http.proxy.reset();
  for (const auto& text : refused) {
    const auto parsed = http::Url::parse(text);
    if (!parsed) continue;  // a scheme libcurl cannot even parse cannot be sent either
    // The shipped configuration refuses all of them, http included.
    EXPECT_EQ(kind(perform(http::Request(*parsed), http::TestNetwork{})), Error::Kind::refused_scheme) << text;
    EXPECT_EQ(kind(through_client(http::Request(*parsed), http::TestNetwork{})), Error::Kind::refused_scheme) << text;
    if (parsed->scheme() != "http") {
      EXPECT_EQ(kind(perform(http::Request(*parsed), allow_http)), Error::Kind::refused_scheme) << text;
    }
  }
  unsetenv("all_proxy");
  unsetenv("http_proxy");
  EXPECT_EQ(listener.connections(), 0u);

  const auto control = perform(request_to(listener.origin() + "/control"));
  ASSERT_TRUE(control.end) << control.end.error().text;
  EXPECT_EQ(listener.connections(), 1u);
}

TEST_F(Http, RedirectsAreAnswersAndAreNeverFollowed) {
  Listener elsewhere(Listener::always(ok_reply));
  Listener redirecting(Listener::always("HTTP/1.1 302 Found\r\nLocation: " + elsewhere.origin() +
                                        "/next\r\nContent-Length: 0\r\n\r\n"));
  Collect collect;
  const auto outcome = http::perform(request_to(redirecting.origin() + "/first"), collect, {}, local());
  ASSERT_TRUE(outcome.end) << outcome.end.error().text;
  ASSERT_TRUE(outcome.head);
  EXPECT_EQ(outcome.head->status, 302);
  EXPECT_EQ(outcome.head->field("location"), elsewhere.origin() + "/next");
  EXPECT_EQ(through_client(request_to(redirecting.origin() + "/first")).head->status, 302);
  EXPECT_EQ(elsewhere.connections(), 0u);
}

// ---- what goes over the wire ----------------------------------------------------------

TEST_F(Http, ExactlyTheRequestsFieldsGoOutWithAnExactlySizedBody) {
  Listener listener(Listener::always(ok_reply));
  const std::size_t length = 200'000;
  std::size_t largest_read = 0;
  std::uint64_t given = 0;
  http::Request put = request_to(listener.origin() + "/object?part=1");
  put.method = "PUT";
  put.headers = {{"Content-Length", std::to_string(length)}, {"x-amz-meta-Name", "v 1"}, {"X-Empty", ""}};
  put.body = http::BodySource{length, [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
                                largest_read = std::max(largest_read, into.size());
                                const std::size_t n = std::min<std::uint64_t>(into.size(), length - given);
                                std::fill_n(into.begin(), n, static_cast<std::uint8_t>('a' + given % 26));
                                given += n;
                                return n;
                              }};
  const auto outcome = perform(put);
  ASSERT_TRUE(outcome.end) << outcome.end.error().text;
  EXPECT_EQ(outcome.sent, length);
  EXPECT_LE(largest_read, 65536u);

  http::Request patch = request_to(listener.origin() + "/v1/thing");
  patch.method = "PATCH";
  patch.body = std::string("{}");
  patch.user_agent = "Velun/test";
  ASSERT_TRUE(through_client(std::move(patch)).end);

  http::Request get = request_to(listener.origin() + "/plain");
  ASSERT_TRUE(perform(get).end);

  const auto seen = listener.requests();
  ASSERT_EQ(seen.size(), 3u);
  const std::string& put_seen = seen[0];
  EXPECT_TRUE(put_seen.starts_with("PUT /object?part=1 HTTP/1.1\r\n")) << put_seen.substr(0, 200);
  EXPECT_NE(put_seen.find("\r\nContent-Length: 200000\r\n"), std::string::npos);
  EXPECT_NE(put_seen.find("\r\nx-amz-meta-Name: v 1\r\n"), std::string::npos);
  EXPECT_NE(put_seen.find("\r\nX-Empty:"), std::string::npos);
  EXPECT_EQ(put_seen.size() - (put_seen.find("\r\n\r\n") + 4), length);
  EXPECT_TRUE(seen[1].starts_with("PATCH /v1/thing HTTP/1.1\r\n"));
  EXPECT_NE(seen[1].find("\r\nUser-Agent: Velun/test\r\n"), std::string::npos);
  EXPECT_NE(seen[1].find("\r\nContent-Length: 2\r\n"), std::string::npos);
  EXPECT_TRUE(seen[1].ends_with("\r\n\r\n{}"));
  EXPECT_TRUE(seen[2].starts_with("GET /plain HTTP/1.1\r\n"));
  EXPECT_EQ(seen[2].find("Content-Length"), std::string::npos);
  for (const auto& request : seen) {
    for (const char* absent : {"\r\nAccept:", "\r\nExpect:", "\r\nContent-Type:", "\r\nTransfer-Encoding:"}) {
      EXPECT_EQ(request.find(absent), std::string::npos) << absent << " in " << request.substr(0, 300);
    }
  }
}

TEST_F(Http, MalformedRequestsAreRefusedBeforeAnyConnection) {
  Listener listener(Listener::always(ok_reply));
  const std::string at = listener.origin() + "/x";
  std::vector<http::Request> bad;
  const auto add = [&](auto change) {
    http::Request request = request_to(at);
    change(request);
    bad.push_back(std::move(request));
  };
  add([](http::Request& r) { r.headers = {{"X-Ok", "a\r\nInjected: yes"}}; });
  add([](http::Request& r) { r.headers = {{"X-Ok", std::string("a\0b", 3)}}; });
  add([](http::Request& r) { r.headers = {{"Bad Name", "v"}}; });
  add([](http::Request& r) { r.headers = {{"x:y", "v"}}; });
  add([](http::Request& r) { r.headers = {{"", "v"}}; });
  add([](http::Request& r) { r.method = "GE T"; });
  add([](http::Request& r) { r.user_agent = "Velun\r\nX: y"; });
  add([](http::Request& r) {
    r.body = std::string("abc");
    r.headers = {{"content-length", "5"}};
  });
  add([](http::Request& r) { r.headers = {{"Content-Length", "0"}}; });  // no body at all
  add([](http::Request& r) { r.body = http::BodySource{3, {}}; });
  for (const auto& request : bad) {
    EXPECT_EQ(kind(perform(request)), Error::Kind::invalid_request);
    EXPECT_EQ(kind(through_client(request)), Error::Kind::invalid_request);
  }
  EXPECT_EQ(listener.connections(), 0u);
}

TEST_F(Http, ABodySourceThatFailsOrEndsEarlyEndsTheRequest) {
  Listener listener(Listener::silent());
  struct Case {
    std::string name;
    std::expected<std::size_t, std::string> second_read;
  };
  const Case cases[] = {{"fails", std::unexpected(std::string("disk gone"))}, {"ends early", 0u}};
  for (const auto& c : cases) {
    int reads = 0;
    http::Request put = request_to(listener.origin() + "/x");
    put.method = "PUT";
    put.body = http::BodySource{100'000, [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
                                  if (reads++ == 0) return std::min<std::size_t>(into.size(), 1000);
                                  return c.second_read;
                                }};
    const auto outcome = perform(put);
    ASSERT_EQ(kind(outcome), Error::Kind::body_source) << c.name;
    EXPECT_EQ(outcome.sent, 1000u) << c.name;
    if (!c.second_read) {
      EXPECT_NE(outcome.end.error().text.find("disk gone"), std::string::npos);
    }
  }
}

// ---- answers ------------------------------------------------------------------------------

TEST_F(Http, OnlyTheFinalHeadReachesTheReceiverWithTrimmedValues) {
  Listener listener(Listener::always(
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
      "HTTP/1.1 200 OK\r\nETag:  \"abc\" \t\r\nX-Part: 1\r\nx-part: 2\r\nContent-Length: 5\r\n\r\nhello"));
  Collect collect;
  const auto outcome = http::perform(request_to(listener.origin() + "/x"), collect, {}, local());
  ASSERT_TRUE(outcome.end) << outcome.end.error().text;
  ASSERT_TRUE(collect.head);
  EXPECT_EQ(collect.head->status, 200);
  EXPECT_EQ(collect.head->content_length, 5u);
  EXPECT_EQ(collect.head->field("etag"), "\"abc\"");
  EXPECT_EQ(collect.head->field("X-PART"), "2");
  EXPECT_EQ(collect.head->field("link"), std::nullopt);
  const std::vector<http::Field> expected{{"ETag", "\"abc\""}, {"X-Part", "1"}, {"x-part", "2"}, {"Content-Length", "5"}};
  EXPECT_EQ(collect.head->fields, expected);
  EXPECT_EQ(collect.body, "hello");
  EXPECT_EQ(outcome.head->status, 200);
}

TEST_F(Http, AReceiverCanStopAtTheHeadOrInTheBody) {
  Listener listener(Listener::always("HTTP/1.1 403 Forbidden\r\nContent-Length: 10\r\n\r\n0123456789"));
  struct StopAt : http::Receiver {
    bool at_head;
    explicit StopAt(bool head) : at_head(head) {}
    http::Flow on_head(const http::Head&) override { return at_head ? http::Flow::stop : http::Flow::proceed; }
    http::Flow on_body(std::span<const std::uint8_t>) override { return http::Flow::stop; }
  };
  for (const bool at_head : {true, false}) {
    StopAt receiver(at_head);
    const auto outcome = http::perform(request_to(listener.origin() + "/x"), receiver, {}, local());
    EXPECT_EQ(kind(outcome), Error::Kind::stopped);
    ASSERT_TRUE(outcome.head);
    EXPECT_EQ(outcome.head->status, 403);
  }
}

// ---- limits and cancellation ------------------------------------------------------------------

// A minute of silence allowed, divided by the test configuration into 60 ms:
// a listener that never answers (or stops after the head) is given up on.
TEST_F(Http, TheIdleLimitAndTheDeadlineEndSilentAnswers) {
  Listener silent(Listener::silent());
  Listener head_only([](const std::string&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", true};
  });
  http::TestNetwork fast = local();
  fast.limits_divisor = 1000;
  const auto started = std::chrono::steady_clock::now();

  http::Request waiting = request_to(silent.origin() + "/x");
  waiting.idle_limit = std::chrono::minutes(1);
  EXPECT_EQ(kind(perform(waiting, fast)), Error::Kind::stalled);
  EXPECT_EQ(kind(through_client(waiting, fast)), Error::Kind::stalled);

  http::Request cut = request_to(head_only.origin() + "/x");
  cut.idle_limit = std::chrono::minutes(1);
  const auto outcome = perform(cut, fast);
  EXPECT_EQ(kind(outcome), Error::Kind::stalled);
  ASSERT_TRUE(outcome.head);
  EXPECT_EQ(outcome.head->status, 200);

  http::Request late = request_to(silent.origin() + "/x");
  late.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_EQ(kind(perform(late)), Error::Kind::deadline);
  // Unscaled, the idle limit alone would have taken minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
}

TEST_F(Http, AStopTokenEndsARequestWhateverItWaitsFor) {
  Listener silent(Listener::silent());
  std::stop_source stop;
  std::thread canceller([&] {
    silent.wait_for_requests(1);
    stop.request_stop();
  });
  const auto outcome = perform(request_to(silent.origin() + "/x"), local(), stop.get_token());
  canceller.join();
  EXPECT_EQ(kind(outcome), Error::Kind::cancelled);

  auto client = http::Client::start({local()});
  ASSERT_TRUE(client);
  std::stop_source client_stop;
  auto ending = std::make_shared<Ending>();
  (*client)->send(request_to(silent.origin() + "/y"), ending, client_stop.get_token());
  silent.wait_for_requests(2);
  client_stop.request_stop();
  EXPECT_EQ(kind(ending->wait()), Error::Kind::cancelled);

  // Already cancelled: nothing is sent.
  const auto connections = silent.connections();
  EXPECT_EQ(kind(perform(request_to(silent.origin() + "/z"), local(), stop.get_token())), Error::Kind::cancelled);
  EXPECT_EQ(silent.connections(), connections);
}

// ---- the shared client ------------------------------------------------------------------

TEST_F(Http, TheClientRunsManyRequestsAndEndsEachOnce) {
  Listener listener(Listener::always(ok_reply));
  auto client = http::Client::start({local()});
  ASSERT_TRUE(client);
  std::vector<std::shared_ptr<Ending>> endings;
  for (int i = 0; i < 20; ++i) {
    endings.push_back(std::make_shared<Ending>());
    (*client)->send(request_to(listener.origin() + "/n" + std::to_string(i)), endings.back(), {});
  }
  for (auto& ending : endings) {
    const auto outcome = ending->wait();
    ASSERT_TRUE(outcome.end) << outcome.end.error().text;
    EXPECT_EQ(outcome.head->status, 200);
  }
  client->reset();
  for (auto& ending : endings) EXPECT_EQ(ending->ends(), 1u);
  EXPECT_EQ(listener.requests().size(), 20u);
}

TEST_F(Http, ClosingTheClientEndsWhatIsStillRunning) {
  Listener silent(Listener::silent());
  auto client = http::Client::start({local()});
  ASSERT_TRUE(client);
  auto ending = std::make_shared<Ending>();
  (*client)->send(request_to(silent.origin() + "/x"), ending, {});
  silent.wait_for_requests(1);
  client->reset();
  EXPECT_EQ(kind(ending->wait()), Error::Kind::shut_down);
  EXPECT_EQ(ending->ends(), 1u);
}

// ---- proxies ---------------------------------------------------------------------------------

// The environment's proxies are used as libcurl reads them for the URL's
// scheme (upper-case HTTP_PROXY never counts for http), no_proxy is
// honoured, and a test configuration's own choice overrides them all.
TEST_F(Http, ProxiesFromTheEnvironmentAreUsedForTheirSchemes) {
  Listener proxy([](const std::string& request) {
    if (request.starts_with("CONNECT ")) return Reply{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"};
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy"};
  });
  Listener target(Listener::always(ok_reply));
  http::TestNetwork test;
  test.allow_http = true;
  struct Case {
    std::vector<std::pair<const char*, std::string>> environment;
    std::string scheme;
    bool proxied;
  };
  const std::string via = proxy.origin();
  const std::string at = "127.0.0.1:" + std::to_string(target.port());
  const std::vector<Case> cases{
      {{{"http_proxy", via}}, "http", true},
      {{{"all_proxy", via}}, "http", true},
      {{{"ALL_PROXY", via}}, "http", true},
      {{{"HTTP_PROXY", via}}, "http", false},
      {{{"https_proxy", via}}, "http", false},
      {{{"http_proxy", via}, {"no_proxy", "127.0.0.1"}}, "http", false},
      {{{"ALL_PROXY", via}, {"NO_PROXY", "127.0.0.1"}}, "http", false},
      {{{"https_proxy", via}}, "https", true},
      {{{"HTTPS_PROXY", via}}, "https", true},
      {{{"all_proxy", via}}, "https", true},
  };
  for (const auto& c : cases) {
    const std::string address = c.scheme + "://" + at + "/a";
    std::string what = address;
    for (const auto& [name, value] : c.environment) {
      setenv(name, value.c_str(), 1);
      what += std::string(" ") + name;
    }
    const auto before = proxy.requests().size();
    const auto outcome = perform(request_to(address), test);
    const auto after = proxy.requests();
    for (const auto& [name, value] : c.environment) unsetenv(name);
    ASSERT_EQ(after.size(), before + (c.proxied ? 1 : 0)) << what;
    if (!c.proxied) {
      EXPECT_TRUE(outcome.end) << what;  // straight to the target
      continue;
    }
    if (c.scheme == "https") {
      EXPECT_TRUE(after.back().starts_with("CONNECT " + at + " HTTP/1.1\r\n")) << what;
      EXPECT_EQ(kind(outcome), Error::Kind::proxy) << what;
    } else {
      EXPECT_TRUE(after.back().starts_with("GET " + address + " HTTP/1.1\r\n")) << what << after.back();
      EXPECT_TRUE(outcome.end) << what;
    }
  }

  // The test configuration's "" turns every proxy off.
  setenv("all_proxy", via.c_str(), 1);
  http::TestNetwork direct = test;
  direct.proxy = "";
  const auto before = proxy.requests().size();
  EXPECT_TRUE(perform(request_to("http://" + at + "/direct"), direct).end);
  unsetenv("all_proxy");
  EXPECT_EQ(proxy.requests().size(), before);
}

// With no proxy in the environment, the desktop's settings decide (here
// GNOME's, kept in a settings file of the test's own). The desktop's
// resolver is chosen once per process, so this runs in a fresh one.
TEST_F(Http, TheDesktopsProxyIsUsedWhenTheEnvironmentNamesNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Listener proxy(Listener::always("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy"));
  platform_test::Scratch config;
  std::filesystem::create_directories(config / "glib-2.0/settings");
  std::ofstream(config / "glib-2.0/settings/keyfile")
      << "[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=" << proxy.port() << "\n";
  EXPECT_EXIT(
      {
        setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
        setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        http::TestNetwork test;
        test.allow_http = true;
        const auto outcome = perform(request_to("http://example.test:81/desktop"), test);
        const auto seen = proxy.requests();
        const bool proxied = outcome.end && seen.size() == 1 &&
                             seen[0].starts_with("GET http://example.test:81/desktop HTTP/1.1\r\n");
        std::exit(proxied ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- TLS against the stand-in ------------------------------------------------------------------

TEST_F(Http, CertificatesAreVerifiedAgainstTheTestCaAndTheMappedName) {
  platform_test::StandIn stand_in;
  const std::string local_url = "https://localhost:" + std::to_string(stand_in.https_port()) + "/unknown";
  http::TestNetwork trusted;
  trusted.ca_pem = stand_in.ca_pem();
  trusted.proxy = "";

  Collect collect;
  const auto outcome = http::perform(request_to(local_url), collect, {}, trusted);
  ASSERT_TRUE(outcome.end) << outcome.end.error().text;
  EXPECT_EQ(outcome.head->status, 404);

  http::TestNetwork system_store;
  system_store.proxy = "";
  EXPECT_EQ(kind(perform(request_to(local_url), system_store)), Error::Kind::tls);

  http::TestNetwork mapped = trusted;
  mapped.connect_to = {{"api.velun.app", 443, stand_in.https_port()}};
  const auto via_name = through_client(request_to("https://api.velun.app/unknown"), mapped);
  ASSERT_TRUE(via_name.end) << via_name.end.error().text;
  EXPECT_EQ(via_name.head->status, 404);

  // A name the certificate does not carry is refused, even over the mapping.
  mapped.connect_to = {{"files.velun.test", 443, stand_in.https_port()}};
  EXPECT_EQ(kind(perform(request_to("https://files.velun.test/unknown"), mapped)), Error::Kind::tls);
}

// The environment's proxy tunnels the request to the service; the
// receiver hears the service's answer, never the proxy's own.
TEST_F(Http, HttpsGoesThroughTheEnvironmentsTunnellingProxy) {
  platform_test::StandIn stand_in;
  http::TestNetwork trusted;
  trusted.ca_pem = stand_in.ca_pem();
  setenv("HTTPS_PROXY", stand_in.proxy_url().c_str(), 1);
  Collect collect;
  const auto outcome = http::perform(request_to("https://api.velun.app/through"), collect, {}, trusted);
  const auto pooled = through_client(request_to("https://api.velun.app/through-client"), trusted);
  unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(outcome.end) << outcome.end.error().text;
  ASSERT_TRUE(pooled.end) << pooled.end.error().text;
  EXPECT_EQ(collect.head->status, 404);
  EXPECT_FALSE(collect.head->field("proxy-agent"));
  const std::string tunnels = stand_in.tunnels();
  const std::string tunnel = "\"target\":\"api.velun.app:443\"";
  std::size_t count = 0;
  for (auto at = tunnels.find(tunnel); at != std::string::npos; at = tunnels.find(tunnel, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << tunnels;
}

}  // namespace
