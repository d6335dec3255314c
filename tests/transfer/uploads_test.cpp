#include "transfer/uploads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

#include "libs/velun_platform/listener.hpp"
#include "support/proxy_environment.hpp"
#include "support/service_suite.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velun_lib::transfer::PutRequest;
using velun_lib::transfer::UploadError;
using velun_lib::transfer::UploadTarget;
using namespace std::chrono_literals;

class Uploads : public velun_test::ServiceSuite {
 protected:
  // A presigned target for the test's key, signed by the stand-in.
  UploadTarget presign(json args) {
    if (args.is_null()) args = json::object();
    args["key"] = args.value("key", key_);
    return *UploadTarget::from_json(presigned(args));
  }

  fs::path file(const std::string& content, const std::string& name = "source.bin") {
    return folder_.file(name, content);
  }

  PutRequest request(const fs::path& path, std::uint64_t offset, std::uint64_t length, UploadTarget target) {
    PutRequest r;
    r.path = path;
    r.identity = *velun_lib::upload_source::SourceIdentity::read(path);
    r.offset = offset;
    r.length = length;
    r.target = std::move(target);
    r.client.network = service_->network();
    return r;
  }

  json recorded() { return recorded_on("/storage/o/" + key_); }

  static std::string code(const std::expected<std::string, UploadError>& result) {
    return result ? "ok:" + *result : result.error().to_json();
  }

  velun_test::TempFolder folder_;
  const fs::path& dir_ = folder_.path();
  std::string key_ = test_name();
};

TEST_F(Uploads, SendsExactlyTheSignedHeadersAndReturnsTheQuotedEtag) {
  const fs::path path = file("hello world");
  auto r = request(path, 0, 11, presign({{"headers", {{"Content-Type", "text/plain"}, {"X-Amz-Meta-Tag", "a\tb"}}}}));
  r.expected_size = 11;
  auto result = velun_lib::transfer::put(r);
  ASSERT_TRUE(result) << result.error().to_json();
  EXPECT_EQ(*result, "\"5eb63bbbe01eeed093cb22bb8f5acdc3\"");
  json sent = recorded();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["bodySize"], 11);
  std::vector<std::string> names;
  for (auto& h : sent[0]["headers"]) names.push_back(h[0].get<std::string>());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Length", "Content-Type", "Host", "X-Amz-Meta-Tag"}));
}

TEST_F(Uploads, RefusedBeforeAnyRequest) {
  const fs::path path = file("0123456789");
  struct Case {
    std::uint64_t offset, length;
    std::optional<std::uint64_t> size;
    std::map<std::string, std::string> headers;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, 10, 11, {}, R"({"code":"upload_source_changed"})"},
      {10, 1, {}, {}, R"({"code":"invalid_file_range"})"},
      {~std::uint64_t{0}, 2, {}, {}, R"({"code":"invalid_file_range"})"},
      {0, 10, {}, {{"Host", "evil.example"}}, R"({"code":"invalid_upload_headers"})"},
      {0, 10, {}, {{"Authorization", "x"}}, R"({"code":"invalid_upload_headers"})"},
      {0, 10, {}, {{"x-amz", "x"}}, R"({"code":"invalid_upload_headers"})"},
      {0, 10, {}, {{"x-amz-meta a", "x"}}, R"({"code":"invalid_upload_headers"})"},
      {0, 10, {}, {{"x-amz-meta", "a\nb"}}, R"({"code":"invalid_upload_headers"})"},
      {0, 10, {}, {{"x-amz-meta", "a\x7f"}}, R"({"code":"invalid_upload_headers"})"},
      {0, 10, {}, {{"Content-Length", "010"}}, R"({"code":"upload_header_size_mismatch"})"},
      {0, 10, {}, {{"Content-Length", "+10"}}, R"({"code":"upload_header_size_mismatch"})"},
  };
  for (const auto& c : cases) {
    UploadTarget target{"https://127.0.0.1:" + std::to_string(service_->https_port()) + "/storage/o/" + key_, {}};
    for (const auto& [n, v] : c.headers) target.headers.emplace(n, v);
    auto r = request(path, c.offset, c.length, target);
    r.expected_size = c.size;
    EXPECT_EQ(code(velun_lib::transfer::put(r)), c.expected) << c.offset << " " << c.length;
  }
  EXPECT_TRUE(recorded().empty());
}

TEST_F(Uploads, EmptyRangeAtTheEndAndExactContentLength) {
  const fs::path path = file("0123456789");
  auto empty = request(path, 10, 0, presign({}));
  EXPECT_EQ(code(velun_lib::transfer::put(empty)), "ok:\"d41d8cd98f00b204e9800998ecf8427e\"");
  auto part = request(path, 2, 3, presign({{"headers", {{"Content-Length", "3"}}}, {"partNumber", 1}, {"uploadId", "u"}}));
  EXPECT_EQ(code(velun_lib::transfer::put(part)), "ok:\"" + std::string("289dff07669d7a23de0ef88d2f7129e7") + "\"");
  json sent = recorded();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["bodySize"], 0);
  EXPECT_EQ(sent[1]["bodyBase64"], "MjM0");
}

TEST_F(Uploads, StorageReplies) {
  const fs::path path = file("abc");
  struct Case {
    json fault;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"noEtag", true}}, "ok:"},
      {{{"etag", "\"quoted\""}}, "ok:\"quoted\""},
      {{{"etag", "caf\xC3\xA9"}}, "ok:"},
      {{{"status", 301}, {"location", "https://elsewhere.invalid/"}}, R"({"code":"http_301"})"},
      {{{"status", 503}, {"code", "SlowDown"}, {"retryAfter", "120"}},
       R"({"code":"storage_error","retryAfter":"120","status":503})"},
      {{{"status", 503}, {"code", "SlowDown"}}, R"({"code":"http_503_slow_down"})"},
      {{{"status", 403}, {"code", "AccessDenied"}}, R"({"code":"http_403_access_denied"})"},
      {{{"resetAfterBytes", 1}}, R"({"code":"upload_failed"})"},
  };
  for (const auto& c : cases) {
    auto r = request(path, 0, 3, presign({{"fault", c.fault}}));
    EXPECT_EQ(code(velun_lib::transfer::put(r)), c.expected) << c.fault.dump();
  }
  auto expired = request(path, 0, 3, presign({{"expiresIn", -5}}));
  EXPECT_EQ(code(velun_lib::transfer::put(expired)), R"({"code":"http_403_access_denied"})");
  auto once = presign({{"headers", {{"If-None-Match", "*"}}}, {"key", key_ + "-once"}});
  EXPECT_TRUE(velun_lib::transfer::put(request(path, 0, 3, once)));
  EXPECT_EQ(code(velun_lib::transfer::put(request(path, 0, 3, once))), R"({"code":"http_412_precondition_failed"})");
}

// Larger than what loopback socket buffers hold, so that a storage that
// stops reading stops the body before its last chunk.
fs::path sparse(const fs::path& dir, std::uint64_t size) {
  const fs::path path = dir / "big.bin";
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
  return path;
}

TEST_F(Uploads, SilenceBeforeAndAfterTheLastChunkStalls) {
  constexpr std::uint64_t size = 64ull << 20;
  const fs::path path = sparse(dir_, size);
  auto before = request(path, 0, size, presign({{"fault", {{"stallAfterBytes", 1 << 20}}}}));
  before.client.stall = 500ms;
  std::uint64_t taken = 0;
  before.progress = [&](std::uint64_t done, std::uint64_t) { taken = done; };
  EXPECT_EQ(code(velun_lib::transfer::put(before)), R"({"code":"upload_stalled"})");
  EXPECT_LT(taken, size);

  const fs::path small = file("abc");
  auto after = request(small, 0, 3, presign({{"fault", {{"replyDelayMs", 3000}}}}));
  after.client.stall = 500ms;
  EXPECT_EQ(code(velun_lib::transfer::put(after)), R"({"code":"upload_stalled"})");
  auto in_time = request(small, 0, 3, presign({{"fault", {{"replyDelayMs", 100}}}}));
  in_time.client.stall = 5s;
  EXPECT_TRUE(velun_lib::transfer::put(in_time));
}

TEST_F(Uploads, CancelDuringTheSendClosesTheConnection) {
  constexpr std::uint64_t size = 64ull << 20;
  const fs::path path = sparse(dir_, size);
  std::stop_source cancel;
  // The storage stops reading after 1 MiB for a second, far longer than the
  // cancel takes once the request has arrived; it then reads on and so sees
  // the connection go.
  auto r = request(path, 0, size, presign({{"fault", {{"stallAfterBytes", 1 << 20}, {"stallForMs", 1000}}}}));
  r.token = cancel.get_token();
  std::jthread canceller([&] {
    try {
      service_->wait_for("/storage/o/" + key_, {.count = 1, .in_flight = 1});
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what();
    }
    cancel.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(code(velun_lib::transfer::put(r)), R"({"code":"transfer_cancelled"})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the default stall limit is far away";
  const json sent = json::parse(service_->wait_for("/storage/o/" + key_, {.closed = 1}));
  EXPECT_EQ(sent.back()["clientClosed"], true) << sent.dump();
}

// A pipe swapped in for the source fails at once, without a request; the
// open must not wait for a writer.
TEST_F(Uploads, PipeInTheSourcesPlaceFailsWithoutWaiting) {
  const fs::path path = file("0123456789");
  const auto r = request(path, 0, 10, presign({}));
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(code(velun_lib::transfer::put(r)), R"({"code":"upload_source_changed"})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(recorded().empty());
}

TEST_F(Uploads, WriteDuringTheUploadFailsAfterTheReply) {
  const fs::path path = file(std::string(300'000, 'x'));
  auto r = request(path, 0, 300'000, presign({}));
  bool written = false;
  r.progress = [&](std::uint64_t, std::uint64_t) {
    if (written) return;
    written = true;
    const auto before = fs::last_write_time(path);
    std::ofstream(path, std::ios::binary | std::ios::in) << "y";
    fs::last_write_time(path, before + 1s);  // a later time, whatever the clock's grain
  };
  EXPECT_EQ(code(velun_lib::transfer::put(r)), R"({"code":"upload_source_changed"})");
  json sent = recorded();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["bodySize"], 300'000) << "the storage accepted it";
}

// Only https is sent to: every other scheme (http too, unless the test
// network allows it) is refused before a connection to the listener the
// URL names or to the proxy the environment names. A control upload over an
// allowed http then reaches the listener as its first connection, so it was
// there all along.
TEST_F(Uploads, UrlsOtherThanHttpsAreRefusedBeforeAnyConnection) {
  platform_test::Listener listener(platform_test::Listener::always(
      "HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 0\r\n\r\n"));
  const std::string at = "127.0.0.1:" + std::to_string(listener.port());
  const fs::path path = file("abc");
  {
    velun_test::ProxyEnvironment proxies({{"http_proxy", listener.origin()}, {"all_proxy", listener.origin()}});
    for (const std::string scheme : {"http", "file", "gopher", "dict", "ftp"}) {
      auto r = request(path, 0, 3, {scheme + "://" + at + "/storage/o/" + key_, {}});
      r.client.network = {};  // the shipped network
      EXPECT_EQ(code(velun_lib::transfer::put(r)), R"({"code":"upload_failed"})") << scheme;
    }
  }

  auto control = request(path, 0, 3, {"http://" + at + "/storage/o/" + key_, {}});
  control.client.network = {};
  control.client.network.allow_http = true;
  control.client.network.proxy = "";
  EXPECT_EQ(code(velun_lib::transfer::put(control)), "ok:\"e\"");
  EXPECT_EQ(listener.connections(), 1u);
  ASSERT_EQ(listener.requests().size(), 1u);
  EXPECT_TRUE(listener.requests()[0].starts_with("PUT /storage/o/" + key_ + " HTTP/1.1\r\n")) << listener.requests()[0];
}

// An upload goes through the proxy the environment names (the stand-in's
// CONNECT proxy, which tunnels to the storage) when the network chooses
// none of its own, as the shipped network never does.
TEST_F(Uploads, GoesThroughTheProxyTheEnvironmentNames) {
  const fs::path path = file("abc");
  auto r = request(path, 0, 3, presign({}));
  r.client.network.proxy.reset();
  const auto tunnels_before = json::parse(service_->tunnels()).size();
  {
    velun_test::ProxyEnvironment proxies({{"https_proxy", service_->proxy_url()}});
    EXPECT_EQ(code(velun_lib::transfer::put(r)), "ok:\"900150983cd24fb0d6963f7d28e17f72\"");
  }
  const json tunnels = json::parse(service_->tunnels());
  ASSERT_EQ(tunnels.size(), tunnels_before + 1) << tunnels.dump();
  EXPECT_EQ(tunnels.back().at("target"), "127.0.0.1:" + std::to_string(service_->https_port())) << tunnels.dump();
  ASSERT_EQ(recorded().size(), 1u);
  EXPECT_EQ(recorded()[0]["bodySize"], 3);
}

TEST(UploadTarget, Forms) {
  using velun_lib::transfer::UploadTarget;
  EXPECT_EQ(UploadTarget::from_json(json::parse(R"({"url":"u","extra":1})"))->url, "u");
  EXPECT_EQ(UploadTarget::from_json(json::parse(R"(["u",{"a":"b"}])"))->headers.at("a"), "b");
  for (const char* bad : {R"({})", R"([])", R"(["u",{},1])", R"({"url":1})", R"({"url":"u","headers":{"a":1}})"}) {
    EXPECT_FALSE(UploadTarget::from_json(json::parse(bad))) << bad;
  }
}

}  // namespace
