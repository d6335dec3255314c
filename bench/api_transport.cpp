// Throughput of service requests against the local stand-in of the service,
// beside plain libcurl doing the same in the same run:
//   - small GETs one after another over one pooled TLS connection (requests/s)
//   - a 32 MiB body (MB/s)
// The ratio is transport / plain libcurl; the aim is at least 0.8.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "../tests/support/test_service.hpp"
#include "api_transport/api_transport.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velun_lib::api_transport::Requests;

constexpr int small_requests = 2000;
constexpr int big_requests = 8;
constexpr std::size_t big_size = 33'554'432;
// Every loop also stops after this long, whatever its count.
constexpr auto loop_limit = std::chrono::seconds(30);

struct Figure {
  int done = 0;
  std::size_t bytes = 0;
  double seconds = 0;
};

// Runs the two sides in turns, one request each, so that a change of load on
// the machine weighs on both alike.
std::pair<Figure, Figure> measure(int count, const std::function<std::size_t()>& first,
                                  const std::function<std::size_t()>& second) {
  Figure a;
  Figure b;
  const auto start = Clock::now();
  const auto timed = [](Figure& figure, const std::function<std::size_t()>& once) {
    const auto began = Clock::now();
    const std::size_t got = once();
    figure.seconds += std::chrono::duration<double>(Clock::now() - began).count();
    figure.bytes += got;
    if (got > 0) ++figure.done;
    return got > 0;
  };
  for (int i = 0; i < count && Clock::now() - start < loop_limit; ++i) {
    if (!timed(a, first) || !timed(b, second)) {
      std::fprintf(stderr, "request failed\n");
      break;
    }
  }
  return {a, b};
}

std::size_t through_transport(Requests& requests, const std::string& path, int n) {
  std::promise<std::size_t> promise;
  auto future = promise.get_future();
  velun_lib::api_transport::api_request(
      requests, "main", "bench-" + std::to_string(n),
      {velun_test::TestService::url(path), "GET", {{"Accept", "application/json"}}, std::nullopt, 60'000},
      [&promise](std::expected<std::vector<std::uint8_t>, std::string> frame) {
        promise.set_value(frame ? frame->size() : 0);
      });
  return future.get();
}

struct Kept {
  CURL* easy;
  std::vector<std::uint8_t> body;
};

// Plain libcurl keeps the body in memory too, in one buffer sized by the
// declared length, as the transport does.
size_t keep_body(char* data, size_t size, size_t count, void* out) {
  auto* kept = static_cast<Kept*>(out);
  if (kept->body.empty()) {
    curl_off_t declared = -1;
    curl_easy_getinfo(kept->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared > 0) kept->body.reserve(static_cast<std::size_t>(declared));
  }
  kept->body.insert(kept->body.end(), data, data + size * count);
  return size * count;
}

// Plain libcurl: one easy handle kept for the whole loop, so its connection
// is reused, with the same trust and host mapping as the transport.
class PlainCurl {
 public:
  explicit PlainCurl(const velun_platform::http::TestNetwork& network) : easy_(curl_easy_init()) {
    for (const auto& mapping : network.connect_to) {
      const std::string line = mapping.host + ":" + std::to_string(mapping.port) + ":127.0.0.1:" +
                               std::to_string(mapping.local_port);
      connect_to_ = curl_slist_append(connect_to_, line.c_str());
    }
    headers_ = curl_slist_append(headers_, "Accept: application/json");
    ca_ = network.ca_pem;
    curl_blob blob{ca_.data(), ca_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "bench");
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &received_);
  }
  ~PlainCurl() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(connect_to_);
    curl_slist_free_all(headers_);
  }
  std::size_t get(const std::string& path) {
    received_ = Kept{easy_, {}};
    const std::string url = velun_test::TestService::url(path);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    return curl_easy_perform(easy_) == CURLE_OK ? received_.body.size() : 0;
  }

 private:
  CURL* easy_;
  curl_slist* connect_to_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string ca_;
  Kept received_{nullptr, {}};
};

void report(const char* what, const Figure& transport, const Figure& plain, bool per_request) {
  const auto rate = [per_request](const Figure& f) {
    return per_request ? f.done / f.seconds : static_cast<double>(f.bytes) / 1e6 / f.seconds;
  };
  const char* unit = per_request ? "requests/s" : "MB/s";
  std::printf("%-34s transport %10.1f %s   plain libcurl %10.1f %s   ratio %.2f   (%d and %d done)\n", what,
              rate(transport), unit, rate(plain), unit, rate(transport) / rate(plain), transport.done, plain.done);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  velun_test::TestService service;
  service.script(R"({"method":"GET","path":"/small","reply":{"headers":[["Content-Type","application/json"]],"body":"{\"ok\":true}"}})");
  service.script(R"({"method":"GET","path":"/big","reply":{"bodySize":33554432}})");

  Requests requests(service.config());
  PlainCurl plain(service.network());
  int n = 0;
  // Warm both: connection set up, handles and buffers allocated.
  for (int i = 0; i < 20; ++i) {
    through_transport(requests, "/small", n++);
    plain.get("/small");
  }

  const auto [small_transport, small_plain] = measure(
      small_requests, [&] { return through_transport(requests, "/small", n++); }, [&] { return plain.get("/small"); });
  report("small GET, one pooled connection", small_transport, small_plain, true);

  const auto [big_transport, big_plain] = measure(
      big_requests, [&] { return through_transport(requests, "/big", n++); }, [&] { return plain.get("/big"); });
  if (big_plain.bytes != big_size * static_cast<std::size_t>(big_plain.done)) std::fprintf(stderr, "short body\n");
  report("32 MiB body", big_transport, big_plain, false);
  return 0;
}
