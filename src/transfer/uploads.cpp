#include "transfer/uploads.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "transfer/progress.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::transfer {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t chunk_limit = 65536;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool allowed_name(const std::string& lower) {
  return lower == "content-md5" || lower == "content-type" || lower == "if-none-match" ||
         lower == "content-length" || (lower.size() >= 6 && lower.starts_with("x-amz-"));
}

// An HTTP token: at least one of the characters a header name may hold.
bool valid_name(std::string_view name) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  return std::ranges::all_of(name, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

bool valid_value(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// The path, without following a link, still names the prepared file.
std::expected<void, UploadError> verify_path(const PutRequest& request) {
  if (auto same = request.identity.verify(request.path); !same) return std::unexpected(UploadError(same.error()));
  return {};
}

// The open file still is the prepared file in the prepared state.
std::expected<void, UploadError> verify_fd(const PutRequest& request, int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return std::unexpected(UploadError("file_io"));
  if (auto same = request.identity.verify_metadata(status); !same) return std::unexpected(UploadError(same.error()));
  return {};
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one send shares between the body, the reply and the watchdog.
struct Exchange {
  int fd = -1;
  std::uint64_t length = 0;
  std::uint64_t sent = 0;
  Clock::time_point mark;  // when the body last yielded bytes
  bool read_failed = false;
  const PutRequest* request = nullptr;
  // Reply.
  long status = 0;
  bool headers_done = false;
  Headers headers;
  ErrorBody error_body;
  bool body_stopped = false;  // we stopped reading the body on purpose
  CURL* easy = nullptr;
};

size_t on_read(char* buffer, size_t size, size_t count, void* data) {
  auto& x = *static_cast<Exchange*>(data);
  const std::uint64_t left = x.length - x.sent;
  if (left == 0) return 0;
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>({left, size * count, chunk_limit}));
  ssize_t got;
  do {
    got = ::read(x.fd, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // A read error, or the file ended before the range did.
    x.read_failed = true;
    return CURL_READFUNC_ABORT;
  }
  x.sent += static_cast<std::uint64_t>(got);
  x.mark = Clock::now();
  if (x.request->progress) x.request->progress(x.sent, x.length);
  return static_cast<size_t>(got);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    x.headers.clear();
    x.headers_done = false;
    curl_easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &x.status);
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    if (x.status >= 200) x.headers_done = true;
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  x.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const auto status = static_cast<std::uint16_t>(x.status);
  if (status >= 200 && status <= 299) return n;  // an accepted reply's body is not needed
  if (wants_retry_after(status, x.headers) || !x.error_body.offer(std::string_view(data, n))) {
    x.body_stopped = true;
    return 0;
  }
  return n;
}

bool set_all(CURL* e, const std::string& url, curl_slist* headers, Exchange& x, const PutRequest& request) {
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 30'000L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(x.length)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_READDATA, &x) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(chunk_limit)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERDATA, &x) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &x) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (ok && !request.client.test_ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(request.client.test_ca_pem.data()), request.client.test_ca_pem.size(),
                   CURL_BLOB_COPY};
    ok = curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  if (ok && request.client.proxy) ok = curl_easy_setopt(e, CURLOPT_PROXY, request.client.proxy->c_str()) == CURLE_OK;
  return ok;
}

// The exact header lines: the presigned ones, and empty forms that keep the
// client from adding Expect, Accept or Transfer-Encoding of its own.
std::unique_ptr<curl_slist, SlistDeleter> header_lines(const HeaderList& headers) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return nullptr;
  }
  for (const char* removed : {"Expect:", "Accept:", "Transfer-Encoding:"}) {
    if (!add(removed)) return nullptr;
  }
  return list;
}

// The reply, once the request has finished.
std::expected<std::string, UploadError> outcome(CURLcode result, Exchange& x) {
  const bool reply = x.headers_done && x.status >= 200;
  if (!reply) return std::unexpected(UploadError("upload_failed"));
  if (result != CURLE_OK && !x.body_stopped) x.error_body.fail();
  if (auto accepted = classify_reply(static_cast<std::uint16_t>(x.status), x.headers, x.error_body); !accepted) {
    return std::unexpected(std::move(accepted.error()));
  }
  const std::string* etag = first_header(x.headers, "ETag");
  return etag != nullptr && visible_ascii(*etag) ? *etag : std::string();
}

}  // namespace

std::expected<std::optional<assistant_access::Ticket>, std::string> step_ticket(
    assistant::Assistant& assistant, const std::optional<std::string>& activity_id) {
  if (auto live = assistant_access::check_activity(assistant, activity_id); !live) {
    return std::unexpected(std::move(live.error()));
  }
  if (!activity_id) return std::nullopt;
  auto ticket = assistant_access::ticket_for(assistant, *activity_id);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  return std::optional(std::move(*ticket));
}

std::expected<UploadTarget, std::string> UploadTarget::from_json(const nlohmann::json& value) {
  UploadTarget target;
  const nlohmann::json* url = nullptr;
  const nlohmann::json* headers = nullptr;
  if (value.is_array()) {
    if (value.empty() || value.size() > 2) return std::unexpected(std::string("expected an array of 1 or 2 elements"));
    url = &value[0];
    if (value.size() == 2) headers = &value[1];
  } else if (value.is_object()) {
    if (!value.contains("url")) return std::unexpected(std::string("missing field `url`"));
    url = &value["url"];
    if (value.contains("headers")) headers = &value["headers"];
  } else {
    return std::unexpected(std::string("expected struct UploadTarget"));
  }
  if (!url->is_string()) return std::unexpected(std::string("`url` must be a string"));
  target.url = url->get<std::string>();
  if (headers != nullptr && !headers->is_null()) {
    if (!headers->is_object()) return std::unexpected(std::string("`headers` must be a map"));
    for (const auto& [name, text] : headers->items()) {
      if (!text.is_string()) return std::unexpected(std::string("header values must be strings"));
      target.headers.emplace(name, text.get<std::string>());
    }
  }
  return target;
}

std::expected<std::uint64_t, std::string> range_end(std::uint64_t offset, std::uint64_t length,
                                                    std::uint64_t file_size) {
  if (length > std::numeric_limits<std::uint64_t>::max() - offset || offset + length > file_size) {
    return std::unexpected(std::string("invalid_file_range"));
  }
  return offset + length;
}

std::expected<HeaderList, UploadError> upload_request(const UploadTarget& target, std::uint64_t length) {
  const std::string decimal = std::to_string(length);
  // Keyed by the lower-case name: of two names that differ in case one is sent.
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> by_name = {
      {"content-length", {"Content-Length", decimal}}};
  for (const auto& [name, value] : target.headers) {
    const std::string lower = lower_ascii(name);
    if (!allowed_name(lower) || !valid_name(name) || !valid_value(value)) {
      return std::unexpected(UploadError(UploadErrorCode::invalid_upload_headers));
    }
    if (lower == "content-length" && (!visible_ascii(value) || value != decimal)) {
      return std::unexpected(UploadError("upload_header_size_mismatch"));
    }
    auto same = std::ranges::find(by_name, lower, &decltype(by_name)::value_type::first);
    if (same != by_name.end()) {
      same->second = {name, value};
    } else {
      by_name.push_back({lower, {name, value}});
    }
  }
  HeaderList headers;
  for (auto& [lower, pair] : by_name) headers.push_back(std::move(pair));
  return headers;
}

std::expected<std::string, UploadError> send_upload(const std::string& url, const HeaderList& headers, int fd,
                                                    std::uint64_t length, const PutRequest& request,
                                                    std::uint64_t& sent) {
  Exchange x;
  x.fd = fd;
  x.length = length;
  x.mark = Clock::now();
  x.request = &request;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  auto lines = header_lines(headers);
  if (!easy || !multi || !lines) return std::unexpected(UploadError("transfer_start_failed"));
  x.easy = easy.get();
  if (!set_all(easy.get(), url, lines.get(), x, request) || curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    return std::unexpected(UploadError("transfer_start_failed"));
  }
  // Removing the handle before it is cleaned up drops its connection.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), easy.get()};
  std::stop_callback wake(request.token, [m = multi.get()] { curl_multi_wakeup(m); });
  const auto stall = request.client.stall;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return std::unexpected(UploadError("upload_failed"));
    int queued = 0;
    if (CURLMsg* message = curl_multi_info_read(multi.get(), &queued); message && message->msg == CURLMSG_DONE) {
      sent = x.sent;
      return outcome(message->data.result, x);
    }
    if (request.token.stop_requested()) return std::unexpected(UploadError("transfer_cancelled"));
    // The watchdog: silence since the last chunk, whether the body is still
    // being taken or complete and awaiting the reply.
    const auto deadline = x.mark + stall;
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(UploadError(x.read_failed ? "upload_failed" : "upload_stalled"));
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
  }
}

std::expected<std::string, UploadError> put(const PutRequest& request) {
  if (request.token.stop_requested()) return std::unexpected(UploadError("transfer_cancelled"));
  // A confined source is read through its own handle, never opened by path.
  FdCloser source{request.file >= 0 ? fcntl(request.file, F_DUPFD_CLOEXEC, 0)
                                    : ::open(request.path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) return std::unexpected(UploadError("file_io"));
  struct stat status {};
  if (fstat(source.fd, &status) != 0) return std::unexpected(UploadError("file_io"));
  if (auto same = verify_path(request); !same) return std::unexpected(same.error());
  if (auto same = verify_fd(request, source.fd); !same) return std::unexpected(same.error());
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (request.expected_size && *request.expected_size != size) {
    return std::unexpected(UploadError("upload_source_changed"));
  }
  if (auto end = range_end(request.offset, request.length, size); !end) return std::unexpected(UploadError(end.error()));
  if (lseek(source.fd, static_cast<off_t>(request.offset), SEEK_SET) < 0) return std::unexpected(UploadError("file_io"));
  FdCloser kept{fcntl(source.fd, F_DUPFD_CLOEXEC, 0)};
  if (kept.fd < 0) return std::unexpected(UploadError("file_io"));
  auto headers = upload_request(request.target, request.length);
  if (!headers) return std::unexpected(headers.error());

  std::uint64_t sent = 0;
  auto result = send_upload(request.target.url, *headers, source.fd, request.length, request, sent);
  if (request.token.stop_requested()) return std::unexpected(UploadError("transfer_cancelled"));
  if (result && sent != request.length) result = std::unexpected(UploadError("upload_source_changed"));
  // The file must still be the one prepared, whatever the storage said.
  if (auto same = verify_path(request); !same) return std::unexpected(same.error());
  if (auto same = verify_fd(request, kept.fd); !same) return std::unexpected(same.error());
  return result;
}

std::expected<std::string, UploadError> upload_step(velun_shell::AppHandle& app, Transfers& transfers,
                                                    assistant::Assistant& assistant, const UploadStep& step,
                                                    const UploadClientSettings& client) {
  const auto ticket = step_ticket(assistant, step.activity_id);
  if (!ticket) return std::unexpected(UploadError(ticket.error()));
  Reporter reporter(&app, step.transfer_id);
  reporter.identity = step.source.identity;
  if (step.source.identity.assistant) {
    auto file = assistant_access::confined_file_for(assistant, step.source.path, step.activity_id);
    if (!file) return std::unexpected(UploadError(file.error()));
    reporter.file = std::move(*file);
  }
  return transfers.run(app.runtime(), step.transfer_id, *ticket,
                       [&](std::stop_token token) -> std::expected<std::string, UploadError> {
                         PutRequest request;
                         request.path = step.source.path;
                         request.file = reporter.file ? reporter.file->get() : -1;
                         request.identity = step.source.identity;
                         request.expected_size = step.expected_size;
                         request.offset = step.offset;
                         request.length = step.length;
                         request.target = step.target;
                         request.token = std::move(token);
                         request.progress = [&reporter](std::uint64_t done, std::uint64_t total) {
                           reporter.emit(done, total);
                         };
                         // The client's stall limit is the Reporter's 120 s unless a test shortens it.
                         request.client = client;
                         return put(request);
                       });
}

}  // namespace velun_lib::transfer
