#include "transfer/downloads.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "download_storage/download_storage.hpp"
#include "transfer/commit.hpp"
#include "assistant/content/content.hpp"
#include "transfer/progress.hpp"
#include "uuid/uuid.hpp"
#include "velun_crypto/stream.hpp"

namespace velun_lib::transfer {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t max_counter = 5;
// How much written data may pile up before its write-back is started.
constexpr std::uint64_t writeback_step = 8u << 20;

// Starts writing [from, to) of fd back to the disk without waiting for it,
// so that the closing full sync finds little left to do and the disk works
// while the network does. A hint only: the full sync reports any failure.
void start_writeback(int fd, std::uint64_t from, std::uint64_t to) {
  if (to > from)
    ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Shared state of the whole loop that answers touch.
struct LoopState {
  std::uint64_t offset = 0;
  std::optional<std::string> etag;
  // Bytes below this offset have had their write-back started.
  std::uint64_t writeback = 0;
};

enum class Outcome { done, no_headers, transport, refused, overloaded, other_status, body_failed, fatal, cancelled };

// One GET and what became of it.
struct Attempt {
  Attempt(const FetchSettings& s, LoopState& p, int file, std::stop_token t)
      : settings(s), state(p), fd(file), token(std::move(t)) {}

  const FetchSettings& settings;
  LoopState& state;
  int fd;
  std::stop_token token;

  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  bool headers_done = false;
  bool accepted = false;
  bool stalled = false;
  bool cancelled = false;
  std::optional<std::string> fatal;
  std::optional<std::uint64_t> content_length;
  std::uint64_t begin = 0;
  std::uint64_t total = 0;
  Clock::time_point last_activity = Clock::now();

  std::optional<std::string> header(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }

  // The answer's head is complete: decide whether its body is taken.
  bool on_head() {
    headers_done = true;
    if (status < 200 || status > 299) return false;
    const auto tag = header("etag");
    const std::optional<std::string> answer_tag = tag && visible_ascii(*tag) ? tag : std::nullopt;
    if (state.etag && answer_tag != state.etag) return fail("download_interrupted");
    if (answer_tag) state.etag = answer_tag;
    if (state.offset > 0 && status == 200) {
      // The server ignored the range: start over from byte 0.
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return fail("file_io");
      state.offset = 0;
      state.writeback = 0;
    }
    if (const auto length = header("content-length")) content_length = decimal(*length);
    if (status == 206 && !exact_partial()) return fail("download_interrupted");
    if (status != 200 && status != 206) return fail("download_interrupted");
    const auto& size = settings.expected_size;
    total = size ? *size : content_length ? *content_length + state.offset : 0;
    begin = state.offset;
    accepted = true;
    return true;
  }

  bool exact_partial() const {
    const auto& size = settings.expected_size;
    if (!size) return false;
    const std::uint64_t last = *size == 0 ? 0 : *size - 1;
    const std::string range = "bytes " + std::to_string(state.offset) + "-" + std::to_string(last) + "/" +
                              std::to_string(*size);
    const auto given = header("content-range");
    return given && visible_ascii(*given) && *given == range && content_length &&
           *content_length == *size - std::min(*size, state.offset);
  }

  bool fail(const char* code) {
    fatal = code;
    return false;
  }

  bool on_data(const char* data, std::size_t length) {
    if (!accepted) return false;
    const auto& size = settings.expected_size;
    if (size && state.offset + length > *size) return fail("download_interrupted");
    std::size_t done = 0;
    while (done < length) {
      const ssize_t wrote = ::pwrite(fd, data + done, length - done, static_cast<off_t>(state.offset + done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return fail("file_io");
      done += static_cast<std::size_t>(wrote);
    }
    state.offset += length;
    if (state.offset - state.writeback >= writeback_step) {
      start_writeback(fd, state.writeback, state.offset);
      state.writeback = state.offset;
    }
    last_activity = Clock::now();
    if (settings.progress) settings.progress(state.offset, total);
    return true;
  }

  static std::size_t header_line(char* data, std::size_t size, std::size_t count, void* self) {
    auto& attempt = *static_cast<Attempt*>(self);
    const std::string_view line(data, size * count);
    attempt.last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
      attempt.headers.clear();
      const auto space = line.find(' ');
      attempt.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
      return line.size();
    }
    if (line == "\r\n" || line == "\n") {
      if (attempt.status >= 100 && attempt.status < 200) return line.size();
      return attempt.on_head() ? line.size() : 0;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    attempt.headers[name] = trimmed(line.substr(colon + 1));
    return line.size();
  }

  static std::size_t body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& attempt = *static_cast<Attempt*>(self);
    return attempt.on_data(data, size * count) ? size * count : 0;
  }

  static int watch(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& attempt = *static_cast<Attempt*>(self);
    if (attempt.token.stop_requested()) {
      attempt.cancelled = true;
      return 1;
    }
    if (Clock::now() - attempt.last_activity > attempt.settings.stall) {
      attempt.stalled = true;
      return 1;
    }
    return 0;
  }
};

struct AttemptResult {
  Outcome outcome;
  std::string code;
  std::optional<std::uint64_t> retry_after;
};

AttemptResult run_attempt(const std::string& url, int fd, const FetchSettings& settings, LoopState& state,
                          std::stop_token token) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return {Outcome::fatal, "transfer_start_failed", {}};
  Attempt attempt(settings, state, fd, token);
  std::unique_ptr<curl_slist, SlistFree> headers;
  auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  if (state.offset > 0) {
    add("Range: bytes=" + std::to_string(state.offset) + "-");
    if (state.etag) add("If-Range: " + *state.etag);
  }
  std::unique_ptr<curl_slist, SlistFree> connect_to;
  for (const auto& entry : settings.network.connect_to)
    connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  // The read limit: an answer that brings no byte for 120 s times out.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  curl_blob ca{};
  if (!settings.network.test_ca_pem.empty()) {
    ca = {const_cast<char*>(settings.network.test_ca_pem.data()), settings.network.test_ca_pem.size(),
          CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Attempt::header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &attempt);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Attempt::body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &attempt);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Attempt::watch);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &attempt);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(h);

  if (attempt.cancelled || token.stop_requested()) return {Outcome::cancelled, "transfer_cancelled", {}};
  if (attempt.fatal) return {Outcome::fatal, *attempt.fatal, {}};
  const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  if (!attempt.headers_done) {
    if (attempt.stalled) return {Outcome::no_headers, "download_stalled", {}};
    return {Outcome::transport, timed_out ? "download_stalled" : "download_failed", {}};
  }
  const long status = attempt.status;
  if (status == 403) return {Outcome::refused, "download_failed", {}};
  if (status == 429 || (status >= 500 && status <= 599)) {
    const auto value = attempt.header("retry-after");
    return {Outcome::overloaded, "download_failed", value ? retry_after_seconds(*value) : std::nullopt};
  }
  if (status < 200 || status > 299) return {Outcome::other_status, "http_" + std::to_string(status), {}};
  if (rc != CURLE_OK)
    return {Outcome::body_failed, attempt.stalled || timed_out ? "download_stalled" : "download_interrupted", {}};
  if ((attempt.content_length && state.offset != attempt.begin + *attempt.content_length) ||
      (settings.expected_size && state.offset != *settings.expected_size))
    return {Outcome::fatal, "download_interrupted", {}};
  if (::fsync(fd) != 0) return {Outcome::fatal, "file_io", {}};
  return {Outcome::done, {}, {}};
}

// Waits, unless the step is cancelled first.
bool wait(std::chrono::milliseconds delay, const FetchSettings& settings, std::stop_token token) {
  if (settings.waiting) settings.waiting(delay);
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, token, delay, [] { return false; });
  return !token.stop_requested();
}

std::chrono::milliseconds backoff(const FetchSettings& settings, std::uint32_t counter) {
  return settings.retry_base * (std::int64_t{1} << counter);
}

}  // namespace

std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return decimal(value);
}

std::expected<void, std::string> fetch_object(std::string url, int fd, const FetchSettings& settings,
                                              std::stop_token token) {
  LoopState state;
  std::uint32_t counter = 0;
  std::uint64_t furthest = 0;
  auto refresh = [&]() -> std::expected<void, std::string> {
    if (!settings.refresh) return {};
    auto fresh = settings.refresh();
    if (!fresh) return std::unexpected(fresh.error());
    url = std::move(*fresh);
    return {};
  };
  for (;;) {
    if (token.stop_requested()) return std::unexpected("transfer_cancelled");
    if (state.offset > furthest) {
      counter = 0;
      furthest = state.offset;
    }
    const AttemptResult result = run_attempt(url, fd, settings, state, token);
    std::optional<std::chrono::milliseconds> delay;
    bool renew = false;
    switch (result.outcome) {
      case Outcome::done:
        return {};
      case Outcome::cancelled:
      case Outcome::fatal:
      case Outcome::other_status:
        return std::unexpected(result.code);
      case Outcome::no_headers:
      case Outcome::transport:
        if (counter > max_counter) return std::unexpected(result.code);
        delay = backoff(settings, counter);
        renew = result.outcome == Outcome::transport;
        break;
      case Outcome::refused:
        if (counter > max_counter) return std::unexpected(result.code);
        if (!settings.refresh) return std::unexpected("http_403");
        renew = true;
        break;
      case Outcome::overloaded:
        if (counter > max_counter) return std::unexpected(result.code);
        delay = result.retry_after ? std::chrono::milliseconds(std::chrono::seconds(
                                         std::min<std::uint64_t>(*result.retry_after, std::uint64_t{1} << 40)))
                                   : backoff(settings, counter);
        break;
      case Outcome::body_failed:
        if (state.offset > furthest) {
          counter = 0;
          furthest = state.offset;
          delay = settings.retry_base;
        } else if (counter > max_counter) {
          return std::unexpected(result.code);
        } else {
          delay = backoff(settings, counter);
        }
        renew = true;
        break;
    }
    if (delay && !wait(*delay, settings, token)) return std::unexpected("transfer_cancelled");
    ++counter;
    if (renew) {
      if (auto renewed = refresh(); !renewed) return std::unexpected(renewed.error());
    }
  }
}

}  // namespace velun_lib::transfer


namespace velun_lib::transfer {
namespace {

namespace fs = std::filesystem;

std::string fresh_name(std::string_view prefix, std::string_view suffix) {
  return std::string(prefix) + uuid::to_string(uuid::random_v4()) + std::string(suffix);
}

std::expected<void, std::string> checked_space(const FetchSettings& settings, const fs::path& temp_folder,
                                               const fs::path& destination) {
  if (!settings.expected_size) return {};
  auto free_temp = download_storage::available_space(temp_folder);
  if (!free_temp) return std::unexpected(free_temp.error());
  auto free_destination = download_storage::available_space(destination);
  if (!free_destination) return std::unexpected(free_destination.error());
  return download_storage::check_space(*settings.expected_size, *free_temp, *free_destination);
}

// Copies the network temporary into the part file through the writer.
std::expected<void, std::string> copy_through(velun_crypto::stream::FdSource& source, CryptoWriter& writer,
                                              const std::stop_token& token) {
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    auto got = source.read(buffer);
    if (!got && got.error().code == std::errc::interrupted) continue;
    if (!got) return std::unexpected(token.stop_requested() ? "transfer_cancelled" : "file_io");
    if (*got == 0) return {};
    if (!writer.write_all(std::span(buffer.data(), *got)))
      return std::unexpected(token.stop_requested() ? "transfer_cancelled" : "file_io");
  }
}

// Copies the network temporary into the part file inside the kernel, a
// step at a time so that cancellation is seen and the write-back of what is
// copied starts at once. Volumes that cannot copy this way take the
// ordinary path from where the kernel stopped.
std::expected<void, std::string> copy_plain(int input, int output, velun_crypto::stream::FdSource& source,
                                            CryptoWriter& writer, const std::stop_token& token) {
  std::uint64_t copied = 0;
  for (;;) {
    if (token.stop_requested()) return std::unexpected("transfer_cancelled");
    const ssize_t moved = ::copy_file_range(input, nullptr, output, nullptr, writeback_step, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (moved < 0) return std::unexpected("file_io");
    if (moved == 0) return {};
    start_writeback(output, copied, copied + static_cast<std::uint64_t>(moved));
    copied += static_cast<std::uint64_t>(moved);
  }
  return copy_through(source, writer, token);
}

// Copies or decrypts the network temporary into the part file and
// publishes it.
std::expected<std::string, std::string> finish(const DownloadProtection& protection, const Decryption* decryption,
                                               const fs::path& folder, const std::string& file_name,
                                               const fs::path& network, std::stop_token token, bool exact,
                                               download_storage::DownloadStorage& storage) {
  const auto cancelled = [&] { return token.stop_requested(); };
  if (cancelled()) return std::unexpected("transfer_cancelled");
  const fs::path data_dir = storage.journal()->path().parent_path();
  const bool encrypted = decryption != nullptr;
  // Only an error stops the download: a file the content records could not
  // record yet (false) is still placed.
  const auto protect = [&](const fs::path& path) -> std::expected<void, std::string> {
    auto recorded = assistant::content::protect_download(data_dir, protection.user_id, protection.file_id, path,
                                                         encrypted);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return {};
  };
  if (auto done = protect(folder / file_name); !done) return std::unexpected(done.error());
  auto part = download_storage::TempJournal::create(storage.journal(), folder / fresh_name(".", ".velun-part"), false);
  if (!part) return std::unexpected("file_io");
  if (auto done = protect((*part)->path()); !done) return std::unexpected(done.error());
  unique_fd::UniqueFd input(::open(network.c_str(), O_RDONLY | O_CLOEXEC));
  auto output = (*part)->file();
  if (!input || !output) return std::unexpected("file_io");
  // Silent: no progress events while the file is finished.
  CryptoWriter writer(Reporter(nullptr, ""), *output, token, 0);
  velun_crypto::stream::FdSource source(input.get());
  if (decryption) {
    if (!velun_crypto::stream::decrypt_stream(decryption->key, decryption->content_id, source, writer))
      return std::unexpected(cancelled() ? "transfer_cancelled" : "decrypt_failed");
  } else if (auto copied = copy_plain(input.get(), *output, source, writer, token); !copied) {
    return std::unexpected(copied.error());
  }
  if (cancelled()) return std::unexpected("transfer_cancelled");
  if (!(*part)->prepare_publish()) return std::unexpected("file_io");
  if (cancelled()) return std::unexpected("transfer_cancelled");
  auto published = commit_download_in((*part)->path(), folder, file_name, exact);
  if (!published) return std::unexpected(published.error());
  (*part)->published();
  if (auto done = protect(*published); !done) return std::unexpected(done.error());
  return published;
}

}  // namespace

std::expected<std::string, std::string> download_into(const FetchSettings& settings,
                                                      const DownloadProtection& protection,
                                                      const Decryption* decryption, const fs::path& folder,
                                                      const std::string& transfer_id, const std::string& url,
                                                      const std::string& file_name, std::stop_token token, bool exact,
                                                      download_storage::DownloadStorage& storage) {
  if (!safe_name(transfer_id) || !safe_name(file_name) || (exact && file_name.size() > 255))
    return std::unexpected("invalid_file_name");
  if (!exact) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("file_io");
  }
  if (auto space = checked_space(settings, storage.downloads(), folder); !space) return std::unexpected(space.error());
  const fs::path network = storage.downloads() / fresh_name("", ".network");
  unique_fd::UniqueFd fd(::open(network.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected("file_io");
  TemporaryFile network_file(network);
  if (auto fetched = fetch_object(url, fd.get(), settings, token); !fetched) return std::unexpected(fetched.error());
  if (token.stop_requested()) return std::unexpected("transfer_cancelled");
  return finish(protection, decryption, folder, file_name, network, token, exact, storage);
}

}  // namespace velun_lib::transfer
