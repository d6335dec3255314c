#include "transfer/downloads.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "download_storage/download_storage.hpp"
#include "transfer/commit.hpp"
#include "assistant/content/content.hpp"
#include "transfer/progress.hpp"
#include "transfer/upload_errors.hpp"
#include "uuid/uuid.hpp"
#include "velun_crypto/stream.hpp"

namespace velun_lib::transfer {
namespace {

namespace files = velun_platform::files;
namespace http = velun_platform::http;

constexpr std::uint32_t max_counter = 5;
// A Retry-After longer than this is waited for this long only.
constexpr std::uint64_t max_retry_after = 3600;
// How much written data may pile up before its write-back is started.
constexpr std::uint64_t writeback_step = 8u << 20;
constexpr std::chrono::milliseconds connect_limit{30'000};
constexpr std::size_t receive_buffer = 512u << 10;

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

// One GET: takes the answer's head and body as they arrive.
class Attempt final : public http::Receiver {
 public:
  Attempt(const FetchSettings& settings, LoopState& state, const files::Fd& file)
      : settings_(settings), state_(state), file_(file) {}

  // Why the answer must not be taken further, when it must not.
  const std::optional<std::string>& fatal() const { return fatal_; }
  ErrorBody& error_body() { return error_body_; }
  std::optional<std::uint64_t> content_length() const { return content_length_; }
  std::uint64_t begin() const { return begin_; }

  // A 2xx answer's body goes to the file. Of a refusal that ends the
  // download, the start of the body is read for the storage's code; the
  // statuses that are retried end the request at their head.
  http::Flow on_head(const http::Head& head) override {
    if (head.status < 200 || head.status > 299) {
      const bool retried = head.status == 403 || head.status == 429 || (head.status >= 500 && head.status <= 599);
      reading_refusal_ = !retried;
      return retried ? http::Flow::stop : http::Flow::proceed;
    }
    return accept(head);
  }

  http::Flow on_body(std::span<const std::uint8_t> data) override {
    if (reading_refusal_) {
      const std::string_view chunk(reinterpret_cast<const char*>(data.data()), data.size());
      return error_body_.offer(chunk) ? http::Flow::proceed : http::Flow::stop;
    }
    if (!accepted_) return http::Flow::stop;
    const auto& size = settings_.expected_size;
    if (size && state_.offset + data.size() > *size) return fail("download_interrupted");
    if (!files::write_all_at(file_, data, state_.offset)) return fail("file_io");
    state_.offset += data.size();
    if (state_.offset - state_.writeback >= writeback_step) {
      files::start_writeback(file_, state_.writeback, state_.offset);
      state_.writeback = state_.offset;
    }
    if (settings_.progress) settings_.progress(state_.offset, total_);
    return http::Flow::proceed;
  }

 private:
  http::Flow accept(const http::Head& head) {
    const auto tag = head.field("etag");
    const std::optional<std::string> answer_tag = tag && visible_ascii(*tag) ? tag : std::nullopt;
    if (state_.etag && answer_tag != state_.etag) return fail("download_interrupted");
    if (answer_tag) state_.etag = answer_tag;
    if (state_.offset > 0 && head.status == 200) {
      // The server ignored the range: start over from byte 0.
      if (!files::truncate(file_, 0) || !files::seek(file_, 0)) return fail("file_io");
      state_.offset = 0;
      state_.writeback = 0;
    }
    if (const auto length = head.field("content-length")) content_length_ = decimal(*length);
    if (head.status == 206 && !exact_partial(head)) return fail("download_interrupted");
    if (head.status != 200 && head.status != 206) return fail("download_interrupted");
    const auto& size = settings_.expected_size;
    total_ = size ? *size : content_length_ ? *content_length_ + state_.offset : 0;
    begin_ = state_.offset;
    accepted_ = true;
    return http::Flow::proceed;
  }

  bool exact_partial(const http::Head& head) const {
    const auto& size = settings_.expected_size;
    if (!size) return false;
    const std::uint64_t last = *size == 0 ? 0 : *size - 1;
    const std::string range = "bytes " + std::to_string(state_.offset) + "-" + std::to_string(last) + "/" +
                              std::to_string(*size);
    const auto given = head.field("content-range");
    return given && visible_ascii(*given) && *given == range && content_length_ &&
           *content_length_ == *size - std::min(*size, state_.offset);
  }

  http::Flow fail(const char* code) {
    fatal_ = code;
    return http::Flow::stop;
  }

  bool reading_refusal_ = false;
  const FetchSettings& settings_;
  LoopState& state_;
  const files::Fd& file_;
  bool accepted_ = false;
  ErrorBody error_body_;
  std::optional<std::string> fatal_;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t begin_ = 0;
  std::uint64_t total_ = 0;
};

struct AttemptResult {
  Outcome outcome;
  std::string code;
  std::optional<std::uint64_t> retry_after;
};

http::Request request_for(http::Url url, const FetchSettings& settings, const LoopState& state) {
  http::Request request(std::move(url));
  if (state.offset > 0) {
    request.headers.push_back({"Range", "bytes=" + std::to_string(state.offset) + "-"});
    if (state.etag) request.headers.push_back({"If-Range", *state.etag});
  }
  request.connect_limit = connect_limit;
  // A connection that brings or takes no byte for this long has stalled.
  request.idle_limit = settings.stall;
  request.receive_buffer = receive_buffer;
  return request;
}

// How a request that brought no usable answer ended.
AttemptResult without_answer(const http::Outcome& outcome) {
  using Kind = http::Error::Kind;
  const Kind kind = outcome.end ? Kind::receive_failed : outcome.end.error().kind;
  if (kind == Kind::refused_scheme || kind == Kind::invalid_request) return {Outcome::fatal, "download_failed", {}};
  if (!outcome.head) {
    if (kind == Kind::stalled) return {Outcome::no_headers, "download_stalled", {}};
    return {Outcome::transport, kind == Kind::connect_timed_out ? "download_stalled" : "download_failed", {}};
  }
  return {Outcome::body_failed, kind == Kind::stalled ? "download_stalled" : "download_interrupted", {}};
}

AttemptResult run_attempt(const std::string& url, const files::Fd& file, const FetchSettings& settings,
                          LoopState& state, std::stop_token token) {
  auto parsed = http::Url::parse(url);
  if (!parsed) return {Outcome::fatal, "download_failed", {}};
  Attempt attempt(settings, state, file);
  const http::Outcome outcome = http::perform(request_for(std::move(*parsed), settings, state), attempt, token,
                                              settings.network);

  if (token.stop_requested() || (!outcome.end && outcome.end.error().kind == http::Error::Kind::cancelled))
    return {Outcome::cancelled, "transfer_cancelled", {}};
  if (attempt.fatal()) return {Outcome::fatal, *attempt.fatal(), {}};
  if (!outcome.head) return without_answer(outcome);
  const std::uint16_t status = outcome.head->status;
  if (status == 403) return {Outcome::refused, "download_failed", {}};
  if (status == 429 || (status >= 500 && status <= 599)) {
    const auto value = outcome.head->field("retry-after");
    return {Outcome::overloaded, "download_failed", value ? retry_after_seconds(*value) : std::nullopt};
  }
  if (status < 200 || status > 299) {
    // A body cut short by anything but our own stop gives the status alone.
    if (!outcome.end && outcome.end.error().kind != http::Error::Kind::stopped) attempt.error_body().fail();
    auto refused = checked(status, attempt.error_body());
    return {Outcome::other_status, refused ? "http_" + std::to_string(status) : refused.error(), {}};
  }
  if (!outcome.end) return without_answer(outcome);
  if ((attempt.content_length() && state.offset != attempt.begin() + *attempt.content_length()) ||
      (settings.expected_size && state.offset != *settings.expected_size))
    return {Outcome::fatal, "download_interrupted", {}};
  if (!files::sync(file)) return {Outcome::fatal, "file_io", {}};
  return {Outcome::done, {}, {}};
}

// Waits, unless the step is cancelled first.
bool wait(std::chrono::milliseconds delay, const FetchSettings& settings, std::stop_token token) {
  if (settings.waiting) settings.waiting(delay);
  if (settings.sleep) return settings.sleep(delay, token);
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

std::expected<void, std::string> fetch_object(std::string url, const files::Fd& file, const FetchSettings& settings,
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
    const AttemptResult result = run_attempt(url, file, settings, state, token);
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
                                         std::min<std::uint64_t>(*result.retry_after, max_retry_after)))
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

namespace files = velun_platform::files;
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
std::expected<void, std::string> copy_plain(const files::Fd& input, const files::Fd& output,
                                            velun_crypto::stream::FdSource& source, CryptoWriter& writer,
                                            const std::stop_token& token) {
  std::uint64_t copied = 0;
  for (;;) {
    if (token.stop_requested()) return std::unexpected("transfer_cancelled");
    const auto moved = files::copy_range(input, output, writeback_step);
    if (!moved && moved.error().kind == files::Error::Kind::unsupported) break;
    if (!moved) return std::unexpected("file_io");
    if (*moved == 0) return {};
    files::start_writeback(output, copied, copied + *moved);
    copied += *moved;
  }
  return copy_through(source, writer, token);
}

// A descriptor that stays its owner's, lent as an Fd for the calls that
// take one and given back, never closed, when the loan ends.
class Lent {
 public:
  explicit Lent(int descriptor) : fd_(descriptor) {}
  ~Lent() { (void)fd_.release(); }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  const files::Fd& fd() const { return fd_; }

 private:
  files::Fd fd_;
};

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
  const auto input = files::open_file(network);
  const auto output = (*part)->file();
  if (!input || !output) return std::unexpected("file_io");
  // Silent: no progress events while the file is finished.
  CryptoWriter writer(Reporter(nullptr, ""), *output, token, 0);
  velun_crypto::stream::FdSource source(input->get());
  if (decryption) {
    if (!velun_crypto::stream::decrypt_stream(decryption->key, decryption->content_id, source, writer))
      return std::unexpected(cancelled() ? "transfer_cancelled" : "decrypt_failed");
  } else if (auto copied = copy_plain(*input, Lent(*output).fd(), source, writer, token); !copied) {
    return std::unexpected(copied.error());
  }
  if (cancelled()) return std::unexpected("transfer_cancelled");
  if (!(*part)->prepare_publish()) return std::unexpected("file_io");
  if (cancelled()) return std::unexpected("transfer_cancelled");
  auto published = commit_download_in((*part)->path(), folder, file_name, exact);
  if (!published) return std::unexpected(published.error());
  storage.journal()->reached("published");
  // The new name must be on stable storage before the register forgets the
  // part: after a power cut the file is then either published or still
  // registered under its part name.
  if (!files::sync_folder(folder)) return std::unexpected("file_io");
  storage.journal()->reached("publication synced");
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
  const auto file = files::open_file(network, {.access = files::Access::read_write, .create = files::Create::new_only});
  if (!file) return std::unexpected("file_io");
  TemporaryFile network_file(network);
  if (auto fetched = fetch_object(url, *file, settings, token); !fetched) return std::unexpected(fetched.error());
  storage.journal()->reached("network data synced");
  if (token.stop_requested()) return std::unexpected("transfer_cancelled");
  return finish(protection, decryption, folder, file_name, network, token, exact, storage);
}

}  // namespace velun_lib::transfer
