#include "engine.hpp"

#include <algorithm>

namespace velun_platform::http::detail {
namespace {

constexpr std::size_t send_chunk = 65536;
constexpr std::size_t spare_handles_kept = 16;
// Header fields libcurl would add on its own unless the request names them.
constexpr std::string_view suppressed[] = {"Accept", "Expect", "Content-Type", "Transfer-Encoding"};

bool named(const Request& request, std::string_view name) {
  return std::ranges::any_of(request.headers, [&](const Field& field) { return same_name(field.name, name); });
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

Transfer& of(void* user) { return *static_cast<Transfer*>(user); }

// Response header lines, one a call. Only the final head reaches the
// receiver; trailers are ignored.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  Transfer& t = of(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  t.last_activity = Clock::now();
  if (t.head_done) return length;
  if (line.starts_with("HTTP/")) {
    t.head.fields.clear();  // a new head: an informational one came first
    return length;
  }
  if (line != "\r\n" && line != "\n") {
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
      t.head.fields.push_back({std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1)))});
    return length;
  }
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;  // informational: the final head follows
  curl_off_t declared = -1;
  curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  t.head.status = static_cast<std::uint16_t>(status);
  if (declared >= 0) t.head.content_length = static_cast<std::uint64_t>(declared);
  t.head_done = true;
  if (t.receiver->on_head(t.head) == Flow::stop) {
    t.failure = error(Error::Kind::stopped, "the receiver stopped at the head");
    return 0;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Transfer& t = of(user);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  if (t.receiver->on_body({reinterpret_cast<const std::uint8_t*>(data), length}) == Flow::stop) {
    t.failure = error(Error::Kind::stopped, "the receiver stopped the body");
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  Transfer& t = of(user);
  const auto& source = std::get<BodySource>(t.request->body);
  const std::uint64_t left = source.length - t.sent;
  if (left == 0) return 0;
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>({left, size * count, send_chunk}));
  const auto got = source.read({reinterpret_cast<std::uint8_t*>(buffer), want});
  if (!got || *got == 0 || *got > want) {
    t.failure = error(Error::Kind::body_source, got ? "the body ended before its length" : got.error());
    return CURL_READFUNC_ABORT;
  }
  t.sent += *got;
  t.last_activity = Clock::now();
  return *got;
}

template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

std::string connect_to_line(const ConnectTo& mapping) {
  return mapping.host + ":" + std::to_string(mapping.port) + ":127.0.0.1:" + std::to_string(mapping.local_port);
}

// A tunnel the proxy refused, reported as the proxy's failure.
Error classified(CURL* easy, CURLcode code) {
  Error failed = error_of(code);
  long tunnel = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK && tunnel >= 300)
    failed.kind = Error::Kind::proxy;
  return failed;
}

}  // namespace

void Wake::operator()() const { engine->wake(); }

void prepare(Transfer& t, const TestNetwork& test) {
  t.failure = refusal(*t.request, test);
  // No proxy is looked up for a request that will not be sent.
  if (!t.failure) t.proxy = proxy_for(t.request->url, test);
}

Engine::Engine(TestNetwork test, std::optional<std::chrono::seconds> connection_age)
    : test_(std::move(test)), connection_age_(connection_age) {
  if (!global_init()) return;
  for (const auto& mapping : test_.connect_to) {
    if (!append(connect_to_, connect_to_line(mapping))) return;
  }
  multi_.reset(curl_multi_init());
}

Engine::~Engine() {
  end_all(error(Error::Kind::shut_down, "the client was closed"));
  spare_.clear();
}

Easy Engine::take_easy() {
  if (spare_.empty()) return Easy(curl_easy_init());
  Easy easy = std::move(spare_.back());
  spare_.pop_back();
  curl_easy_reset(easy.get());
  return easy;
}

bool Engine::configure(Transfer& t) {
  t.easy = take_easy();
  CURL* e = t.easy.get();
  if (e == nullptr) return false;
  const Request& r = *t.request;
  for (const auto& [name, value] : r.headers) {
    // "Name;" is libcurl's way of sending a field with an empty value.
    if (!append(t.headers, value.empty() ? name + ";" : name + ": " + value)) return false;
  }
  for (const std::string_view name : suppressed) {
    if (!named(r, name) && !append(t.headers, std::string(name) + ":")) return false;
  }
  const char* protocols = test_.allow_http ? "http,https" : "https";
  bool ok = set(e, CURLOPT_PRIVATE, &t) && set(e, CURLOPT_CURLU, UrlAccess::handle(r.url)) &&
            set(e, CURLOPT_PROTOCOLS_STR, protocols) && set(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) &&
            set(e, CURLOPT_FOLLOWLOCATION, 0L) && set(e, CURLOPT_NOSIGNAL, 1L) &&
            set(e, CURLOPT_SSL_VERIFYPEER, 1L) && set(e, CURLOPT_SSL_VERIFYHOST, 2L) &&
            set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(test_.scaled(r.connect_limit).count())) &&
            set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(e, CURLOPT_HTTPHEADER, t.headers.get()) &&
            set(e, CURLOPT_HEADERFUNCTION, on_header) && set(e, CURLOPT_HEADERDATA, &t) &&
            set(e, CURLOPT_WRITEFUNCTION, on_body) && set(e, CURLOPT_WRITEDATA, &t);
  if (ok && r.receive_buffer > 0) ok = set(e, CURLOPT_BUFFERSIZE, static_cast<long>(r.receive_buffer));
  if (ok && r.user_agent) ok = set(e, CURLOPT_USERAGENT, r.user_agent->c_str());
  if (ok && connection_age_) ok = set(e, CURLOPT_MAXAGE_CONN, static_cast<long>(connection_age_->count()));
  if (ok && !test_.ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(test_.ca_pem.data()), test_.ca_pem.size(), CURL_BLOB_COPY};
    ok = set(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (ok && connect_to_) ok = set(e, CURLOPT_CONNECT_TO, connect_to_.get());
  if (ok && t.proxy) ok = set(e, CURLOPT_PROXY, t.proxy->c_str());

  std::string_view plain_method = "GET";
  if (const auto* bytes = std::get_if<std::string>(&r.body)) {
    plain_method = "POST";
    ok = ok && set(e, CURLOPT_POST, 1L) &&
         set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size())) &&
         set(e, CURLOPT_POSTFIELDS, bytes->data());
  } else if (const auto* source = std::get_if<BodySource>(&r.body)) {
    plain_method = "PUT";
    ok = ok && set(e, CURLOPT_UPLOAD, 1L) && set(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source->length)) &&
         set(e, CURLOPT_READFUNCTION, on_read) && set(e, CURLOPT_READDATA, &t) &&
         set(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(send_chunk));
  } else if (r.method == "HEAD") {
    plain_method = "HEAD";
    ok = ok && set(e, CURLOPT_NOBODY, 1L);
  } else {
    ok = ok && set(e, CURLOPT_HTTPGET, 1L);
  }
  if (ok && r.method != plain_method) ok = set(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  return ok;
}

void Engine::add(std::unique_ptr<Transfer> transfer) {
  Transfer* t = transfer.get();
  active_.push_back(std::move(transfer));
  if (t->failure) return finish(t, std::unexpected(*t->failure));
  if (!ready()) return finish(t, std::unexpected(error(Error::Kind::other, "the HTTP library could not be set up")));
  t->wake_on_stop.emplace(t->stop, Wake{this});
  if (t->stop.stop_requested()) return finish(t, std::unexpected(error(Error::Kind::cancelled, "cancelled")));
  if (!configure(*t)) return finish(t, std::unexpected(error(Error::Kind::other, "the request could not be set up")));
  t->last_activity = Clock::now();
  if (t->request->idle_limit) t->idle = test_.scaled(*t->request->idle_limit);
  if (curl_multi_add_handle(multi_.get(), t->easy.get()) != CURLM_OK)
    return finish(t, std::unexpected(error(Error::Kind::other, "the request could not be started")));
  t->added = true;
}

void Engine::finish(Transfer* t, std::expected<void, Error> end) {
  const auto it = std::ranges::find_if(active_, [t](const auto& held) { return held.get() == t; });
  if (it == active_.end()) return;
  std::unique_ptr<Transfer> done = std::move(*it);
  active_.erase(it);
  // Stop listening first: the token's callback must not outlive the transfer.
  done->wake_on_stop.reset();
  if (done->easy) {
    // Removed before it is reused or cleaned up, which drops a connection
    // left in the middle of an answer.
    if (done->added) curl_multi_remove_handle(multi_.get(), done->easy.get());
    if (spare_.size() < spare_handles_kept) spare_.push_back(std::move(done->easy));
  }
  Outcome outcome;
  if (done->head_done) outcome.head = std::move(done->head);
  outcome.sent = done->sent;
  outcome.end = std::move(end);
  if (done->done) done->done(std::move(outcome));
}

void Engine::collect_done() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    char* user = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
    if (user == nullptr) continue;
    Transfer* t = reinterpret_cast<Transfer*>(user);
    const CURLcode result = message->data.result;
    if (t->failure) {
      finish(t, std::unexpected(*t->failure));
    } else if (result != CURLE_OK) {
      finish(t, std::unexpected(classified(t->easy.get(), result)));
    } else if (!t->head_done) {
      finish(t, std::unexpected(error(Error::Kind::receive_failed, "no answer")));
    } else {
      finish(t, {});
    }
  }
}

void Engine::enforce_limits(Clock::time_point now) {
  std::vector<std::pair<Transfer*, Error>> ended;
  for (const auto& t : active_) {
    const auto& deadline = t->request->deadline;
    if (t->stop.stop_requested()) {
      ended.emplace_back(t.get(), error(Error::Kind::cancelled, "cancelled"));
    } else if (deadline && now >= *deadline) {
      ended.emplace_back(t.get(), error(Error::Kind::deadline, "the deadline passed"));
    } else if (t->idle && now - t->last_activity >= *t->idle) {
      ended.emplace_back(t.get(), error(Error::Kind::stalled, "nothing sent or received within the idle limit"));
    }
  }
  for (auto& [t, failed] : ended) finish(t, std::unexpected(std::move(failed)));
}

void Engine::run_once() {
  int running = 0;
  curl_multi_perform(multi_.get(), &running);
  collect_done();
  enforce_limits(Clock::now());
}

void Engine::wait(std::chrono::milliseconds longest) {
  const auto now = Clock::now();
  auto until = now + longest;
  for (const auto& t : active_) {
    if (t->request->deadline) until = std::min(until, *t->request->deadline);
    if (t->idle) until = std::min(until, t->last_activity + *t->idle);
  }
  const int ms = until <= now ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
  curl_multi_poll(multi_.get(), nullptr, 0, ms, nullptr);
}

void Engine::wake() {
  if (multi_) curl_multi_wakeup(multi_.get());
}

void Engine::end_all(const Error& failed) {
  while (!active_.empty()) finish(active_.back().get(), std::unexpected(failed));
}

}  // namespace velun_platform::http::detail
