#include "api_transport/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "api_transport/headers.hpp"

namespace velun_lib::api_transport::control_client {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long connect_timeout_ms = 10'000;
constexpr long idle_connection_seconds = 30;
constexpr std::size_t spare_handles_kept = 16;
// The driver looks at cancellations and limits at least this often even when
// nothing wakes it; with no exchange running it sleeps until woken.
constexpr std::chrono::milliseconds longest_sleep{1000};
constexpr std::chrono::milliseconds idle_sleep{30'000};

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiFree>;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

std::expected<Slist, std::string> append(Slist list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return std::unexpected("network");
  (void)list.release();
  return Slist(grown);
}

// Wakes the driver when a request's token is cancelled.
struct Wake {
  CURLM* multi;
  void operator()() const { curl_multi_wakeup(multi); }
};

}  // namespace

struct Transfer {
  Exchange exchange;
  std::shared_ptr<Sink> sink;
  std::optional<std::string> proxy;
  Easy easy;
  Slist headers;
  Head head;
  bool head_done = false;
  // Set by a callback that stopped the transfer; it decides the outcome.
  std::optional<std::string> failure;
  std::optional<Clock::time_point> idle_deadline;
  std::optional<std::stop_callback<Wake>> wake_on_stop;
};

struct Client::Impl {
  Settings settings;
  Slist connect_to;
  Multi multi;
  std::vector<Easy> spare;

  std::mutex inbox_mutex;
  std::vector<std::unique_ptr<Transfer>> inbox;  // guarded by inbox_mutex
  bool stopping = false;                          // guarded by inbox_mutex

  std::vector<std::unique_ptr<Transfer>> active;  // driver thread only
  std::thread driver;

  void run();
  void add(std::unique_ptr<Transfer> transfer);
  std::expected<void, std::string> configure(Transfer& transfer);
  void finish(Transfer* transfer, std::expected<void, std::string> outcome);
  void collect_done();
  void enforce_limits(Clock::time_point now);
  int wait_ms(Clock::time_point now) const;
  Easy take_easy();
};

namespace {

// Response header lines as libcurl hands them over, one line a call.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (t->head_done) return length;  // trailers are ignored
  if (line.starts_with("HTTP/")) {
    t->head.headers.clear();  // a new head: an informational one came first
    return length;
  }
  if (line != "\r\n" && line != "\n") {
    headers::add_line(t->head.headers, line);
    return length;
  }
  long status = 0;
  curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;  // informational; the final head follows
  curl_off_t declared = -1;
  curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  t->head.status = static_cast<std::uint16_t>(status);
  if (declared >= 0) t->head.content_length = static_cast<std::uint64_t>(declared);
  t->head_done = true;
  if (auto accepted = t->sink->on_head(t->head); !accepted) {
    t->failure = accepted.error();
    return 0;
  }
  if (t->exchange.idle) t->idle_deadline = Clock::now() + *t->exchange.idle;
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  auto taken = t->sink->on_data({reinterpret_cast<const std::uint8_t*>(data), length});
  if (!taken) {
    t->failure = taken.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->exchange.idle) t->idle_deadline = Clock::now() + *t->exchange.idle;
  return length;
}

bool named(const Exchange& exchange, std::string_view lower_name) {
  return std::ranges::any_of(exchange.headers,
                             [&](const auto& header) { return headers::lower(header.first) == lower_name; });
}

// The page's headers exactly, and nothing libcurl would add on its own
// (Accept, Expect, a form Content-Type); libcurl adds Host, the user agent
// and Content-Length, which the request needs.
std::expected<Slist, std::string> header_list(const Exchange& exchange) {
  Slist list;
  for (const auto& [name, value] : exchange.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    auto grown = append(std::move(list), value.empty() ? name + ";" : name + ": " + value);
    if (!grown) return grown;
    list = std::move(*grown);
  }
  for (const char* suppressed : {"accept", "expect", "content-type"}) {
    if (named(exchange, suppressed)) continue;
    std::string line(suppressed);
    line += ":";
    auto grown = append(std::move(list), line);
    if (!grown) return grown;
    list = std::move(*grown);
  }
  return list;
}

template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

Easy Client::Impl::take_easy() {
  if (spare.empty()) return Easy(curl_easy_init());
  Easy easy = std::move(spare.back());
  spare.pop_back();
  curl_easy_reset(easy.get());
  return easy;
}

std::expected<void, std::string> Client::Impl::configure(Transfer& t) {
  t.easy = take_easy();
  CURL* e = t.easy.get();
  if (e == nullptr) return std::unexpected("network");
  auto list = header_list(t.exchange);
  if (!list) return std::unexpected(list.error());
  t.headers = std::move(*list);

  const Exchange& x = t.exchange;
  bool ok = set(e, CURLOPT_CURLU, x.url->handle()) && set(e, CURLOPT_PROTOCOLS_STR, "https") &&
            set(e, CURLOPT_NOSIGNAL, 1L) && set(e, CURLOPT_FOLLOWLOCATION, 0L) &&
            set(e, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms) &&
            set(e, CURLOPT_MAXAGE_CONN, idle_connection_seconds) &&
            set(e, CURLOPT_USERAGENT, settings.user_agent.c_str()) && set(e, CURLOPT_SSL_VERIFYPEER, 1L) &&
            set(e, CURLOPT_SSL_VERIFYHOST, 2L) && set(e, CURLOPT_HTTPHEADER, t.headers.get()) &&
            set(e, CURLOPT_HEADERFUNCTION, on_header) && set(e, CURLOPT_HEADERDATA, &t) &&
            set(e, CURLOPT_WRITEFUNCTION, on_body) && set(e, CURLOPT_WRITEDATA, &t) &&
            set(e, CURLOPT_PRIVATE, &t) && set(e, CURLOPT_BUFFERSIZE, 131072L);
  if (ok && !settings.test_ca_pem.empty()) {
    curl_blob blob{settings.test_ca_pem.data(), settings.test_ca_pem.size(), CURL_BLOB_NOCOPY};
    ok = set(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (ok && connect_to) ok = set(e, CURLOPT_CONNECT_TO, connect_to.get());
  if (ok && t.proxy) ok = set(e, CURLOPT_PROXY, t.proxy->c_str());

  // A body goes out as given; POST, PUT and PATCH without one declare an
  // empty body. Other methods without a body send none.
  const bool has_body = x.body || x.method == "POST" || x.method == "PUT" || x.method == "PATCH";
  if (ok && has_body) {
    const std::size_t size = x.body ? x.body->size() : 0;
    ok = set(e, CURLOPT_POST, 1L) && set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)) &&
         set(e, CURLOPT_POSTFIELDS, x.body ? x.body->data() : "");
  } else if (ok) {
    ok = set(e, CURLOPT_HTTPGET, 1L);
  }
  if (ok && x.method != (has_body ? "POST" : "GET")) ok = set(e, CURLOPT_CUSTOMREQUEST, x.method.c_str());
  if (!ok) return std::unexpected("network");
  return {};
}

void Client::Impl::add(std::unique_ptr<Transfer> transfer) {
  Transfer* t = transfer.get();
  active.push_back(std::move(transfer));
  if (auto configured = configure(*t); !configured) return finish(t, std::unexpected(configured.error()));
  if (t->exchange.idle) t->idle_deadline = Clock::now() + *t->exchange.idle;
  if (curl_multi_add_handle(multi.get(), t->easy.get()) != CURLM_OK) {
    // Never added: finish must not remove it from the multi handle.
    spare.push_back(std::move(t->easy));
    return finish(t, std::unexpected("network"));
  }
}

void Client::Impl::finish(Transfer* t, std::expected<void, std::string> outcome) {
  auto it = std::ranges::find_if(active, [t](const auto& held) { return held.get() == t; });
  if (it == active.end()) return;
  std::unique_ptr<Transfer> done = std::move(*it);
  active.erase(it);
  if (done->easy) {
    curl_multi_remove_handle(multi.get(), done->easy.get());
    if (spare.size() < spare_handles_kept) spare.push_back(std::move(done->easy));
  }
  done->wake_on_stop.reset();
  done->sink->on_end(std::move(outcome));
}

void Client::Impl::collect_done() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
    if (t == nullptr) continue;
    const CURLcode result = message->data.result;
    if (t->failure) {
      finish(t, std::unexpected(*t->failure));
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      finish(t, std::unexpected("request_timeout"));
    } else if (result != CURLE_OK || !t->head_done) {
      finish(t, std::unexpected("network"));
    } else {
      finish(t, {});
    }
  }
}

void Client::Impl::enforce_limits(Clock::time_point now) {
  std::vector<std::pair<Transfer*, std::string>> ended;
  for (const auto& t : active) {
    if (t->exchange.stop.stop_requested()) {
      ended.emplace_back(t.get(), "network");
    } else if (now >= t->exchange.deadline || (t->idle_deadline && now >= *t->idle_deadline)) {
      ended.emplace_back(t.get(), "request_timeout");
    }
  }
  for (auto& [t, code] : ended) finish(t, std::unexpected(std::move(code)));
}

int Client::Impl::wait_ms(Clock::time_point now) const {
  auto until = now + (active.empty() ? idle_sleep : longest_sleep);
  for (const auto& t : active) {
    until = std::min(until, t->exchange.deadline);
    if (t->idle_deadline) until = std::min(until, *t->idle_deadline);
  }
  if (until <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

void Client::Impl::run() {
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> arrived;
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(inbox_mutex);
      arrived.swap(inbox);
      stop = stopping;
    }
    for (auto& t : arrived) add(std::move(t));
    if (stop) {
      while (!active.empty()) finish(active.back().get(), std::unexpected("network"));
      return;
    }
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    collect_done();
    const auto now = Clock::now();
    enforce_limits(now);
    curl_multi_poll(multi.get(), nullptr, 0, wait_ms(Clock::now()), nullptr);
  }
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Client>, std::string> Client::build(Settings settings) {
  if (!global_init()) return std::unexpected("network");
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  for (const auto& mapping : impl->settings.connect_to) {
    auto grown = append(std::move(impl->connect_to), mapping);
    if (!grown) return std::unexpected(grown.error());
    impl->connect_to = std::move(*grown);
  }
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return std::unexpected("network");
  Impl* raw = impl.get();
  impl->driver = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Client::~Client() {
  {
    std::lock_guard<std::mutex> lock(impl_->inbox_mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi.get());
  if (impl_->driver.joinable()) impl_->driver.join();
}

void Client::start(Exchange exchange, std::shared_ptr<Sink> sink) {
  // libcurl would send a value with a line break as it is, letting it add
  // header lines of its own: the HTTP layer refuses such values.
  for (const auto& [name, value] : exchange.headers) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return sink->on_end(std::unexpected("network"));
    }
  }
  auto t = std::make_unique<Transfer>();
  t->proxy = impl_->settings.proxy;
  if (!t->proxy) t->proxy = system_proxy(exchange.url->text());
  t->exchange = std::move(exchange);
  t->sink = std::move(sink);
  t->wake_on_stop.emplace(t->exchange.stop, Wake{impl_->multi.get()});
  {
    std::lock_guard<std::mutex> lock(impl_->inbox_mutex);
    if (!impl_->stopping) {
      impl_->inbox.push_back(std::move(t));
    }
  }
  if (t) return t->sink->on_end(std::unexpected("network"));
  curl_multi_wakeup(impl_->multi.get());
}

}  // namespace velun_lib::api_transport::control_client
