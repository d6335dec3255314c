#include "transfer/downloads.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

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

// How one answer ended, once the request is over.
AttemptResult classify(const http::Outcome& outcome, Attempt& attempt, const FetchSettings& settings,
                       const LoopState& state, const std::stop_token& token) {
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
  return {Outcome::done, {}, {}};
}

std::chrono::milliseconds backoff(const FetchSettings& settings, std::uint32_t counter) {
  return settings.retry_base * (std::int64_t{1} << counter);
}

// The transfer loop of one fetch. Its steps run one at a time on a strand
// of the run time; a request in flight belongs to the client's thread,
// which hands the outcome back to the strand. Nothing here blocks a
// thread: waits are timers, and a refresh is answered through a callback.
class FetchLoop : public std::enable_shared_from_this<FetchLoop> {
 public:
  FetchLoop(asio::io_context& io, std::unique_ptr<http::Client> client, std::string url, const files::Fd& file,
            FetchSettings settings, std::stop_token token, Completion<void> done)
      : strand_(asio::make_strand(io)),
        timer_(strand_),
        client_(std::move(client)),
        url_(std::move(url)),
        file_(file),
        settings_(std::move(settings)),
        token_(std::move(token)),
        done_(std::move(done)) {}

  void start() {
    asio::post(strand_, [self = shared_from_this()] { self->attempt(); });
  }

 private:
  // One GET, whose receiver is the client's to call until the end.
  class Exchange final : public http::Exchange {
   public:
    explicit Exchange(std::shared_ptr<FetchLoop> loop)
        : loop_(std::move(loop)), attempt_(loop_->settings_, loop_->state_, loop_->file_) {}
    http::Flow on_head(const http::Head& head) override { return attempt_.on_head(head); }
    http::Flow on_body(std::span<const std::uint8_t> data) override { return attempt_.on_body(data); }
    void on_end(http::Outcome outcome) override {
      // The loop leaves this object here: the client's thread must never
      // hold the last share of the loop, which owns the client.
      auto loop = std::move(loop_);
      const AttemptResult result = classify(outcome, attempt_, loop->settings_, loop->state_, loop->token_);
      auto strand = loop->strand_;
      asio::post(strand, [loop = std::move(loop), result] { loop->decide(result); });
    }

   private:
    std::shared_ptr<FetchLoop> loop_;
    Attempt attempt_;
  };

  void attempt() {
    if (token_.stop_requested()) return finish(std::unexpected("transfer_cancelled"));
    if (state_.offset > furthest_) {
      counter_ = 0;
      furthest_ = state_.offset;
    }
    auto parsed = http::Url::parse(url_);
    if (!parsed) return finish(std::unexpected("download_failed"));
    auto request = request_for(std::move(*parsed), settings_, state_);
    client_->send(std::move(request), std::make_shared<Exchange>(shared_from_this()), token_);
  }

  void decide(const AttemptResult& result) {
    std::optional<std::chrono::milliseconds> delay;
    bool renew = false;
    switch (result.outcome) {
      case Outcome::done:
        return finish({});
      case Outcome::cancelled:
      case Outcome::fatal:
      case Outcome::other_status:
        return finish(std::unexpected(result.code));
      case Outcome::no_headers:
      case Outcome::transport:
        if (counter_ > max_counter) return finish(std::unexpected(result.code));
        delay = backoff(settings_, counter_);
        renew = result.outcome == Outcome::transport;
        break;
      case Outcome::refused:
        if (counter_ > max_counter) return finish(std::unexpected(result.code));
        if (!settings_.refresh) return finish(std::unexpected("http_403"));
        renew = true;
        break;
      case Outcome::overloaded:
        if (counter_ > max_counter) return finish(std::unexpected(result.code));
        delay = result.retry_after ? std::chrono::milliseconds(std::chrono::seconds(
                                         std::min<std::uint64_t>(*result.retry_after, max_retry_after)))
                                   : backoff(settings_, counter_);
        break;
      case Outcome::body_failed:
        if (state_.offset > furthest_) {
          counter_ = 0;
          furthest_ = state_.offset;
          delay = settings_.retry_base;
        } else if (counter_ > max_counter) {
          return finish(std::unexpected(result.code));
        } else {
          delay = backoff(settings_, counter_);
        }
        renew = true;
        break;
    }
    if (delay) return wait(*delay, renew);
    next(renew);
  }

  // A timer of the run time; the token cancels it at once. A test's sleeper
  // stands in for the timer when one is given.
  void wait(std::chrono::milliseconds delay, bool renew) {
    if (settings_.waiting) settings_.waiting(delay);
    if (settings_.sleep) {
      const bool slept = settings_.sleep(delay, token_);
      return asio::post(strand_, [self = shared_from_this(), slept, renew] {
        if (!slept || self->token_.stop_requested()) return self->finish(std::unexpected("transfer_cancelled"));
        self->next(renew);
      });
    }
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this(), renew](std::error_code) {
      self->stop_wait_.reset();
      if (self->token_.stop_requested()) return self->finish(std::unexpected("transfer_cancelled"));
      self->next(renew);
    });
    stop_wait_.emplace(token_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->timer_.cancel(); });
    });
  }

  void next(bool renew) {
    ++counter_;
    if (!renew || !settings_.refresh) return attempt();
    settings_.refresh([self = shared_from_this()](std::expected<std::string, std::string> fresh) mutable {
      auto strand = self->strand_;
      asio::post(strand, [self = std::move(self), fresh = std::move(fresh)] {
        if (!fresh) return self->finish(std::unexpected(fresh.error()));
        self->url_ = *fresh;
        self->attempt();
      });
    });
  }

  void finish(std::expected<void, std::string> result) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(result));
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  std::optional<std::stop_callback<std::function<void()>>> stop_wait_;
  std::unique_ptr<http::Client> client_;
  std::string url_;
  const files::Fd& file_;
  const FetchSettings settings_;
  std::stop_token token_;
  Completion<void> done_;
  LoopState state_;
  std::uint32_t counter_ = 0;
  std::uint64_t furthest_ = 0;
};

// Runs the loop on an io_context of the calling thread until it ends.
std::expected<void, std::string> fetch_here(std::string url, const files::Fd& file, const FetchSettings& settings,
                                            std::stop_token token) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::optional<std::expected<void, std::string>> result;
  fetch_object_async(io, std::move(url), file, settings, std::move(token), [&](std::expected<void, std::string> end) {
    result = std::move(end);
    guard.reset();
  });
  io.run();
  if (!result) return std::unexpected("file_io");
  return *result;
}

}  // namespace

std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return decimal(value);
}

void fetch_object_async(asio::io_context& io, std::string url, const files::Fd& file, FetchSettings settings,
                        std::stop_token token, Completion<void> done) {
  // One client per fetch: its connection is reused by the fetch's retries
  // and closed with it.
  auto client = http::Client::start({.test = settings.network});
  if (!client) return done(std::unexpected("transfer_start_failed"));
  std::make_shared<FetchLoop>(io, std::move(*client), std::move(url), file, std::move(settings), std::move(token),
                              std::move(done))
      ->start();
}

std::expected<void, std::string> fetch_object(std::string url, const files::Fd& file, const FetchSettings& settings,
                                              std::stop_token token) {
  if (auto fetched = fetch_here(std::move(url), file, settings, std::move(token)); !fetched) return fetched;
  if (!files::sync(file)) return std::unexpected("file_io");
  return {};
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

// The network temporary of one download: removed when dropped, unless it
// was published itself.
struct NetworkFile {
  explicit NetworkFile(fs::path path) : owner(std::move(path)) {}
  TemporaryFile owner;
  files::Fd file;
};

// The checks and the network temporary that come before the fetch.
std::expected<std::unique_ptr<NetworkFile>, std::string> begin_download(const FetchSettings& settings,
                                                                        const fs::path& folder,
                                                                        const std::string& transfer_id,
                                                                        const std::string& file_name, bool exact,
                                                                        download_storage::DownloadStorage& storage) {
  if (!safe_name(transfer_id) || !safe_name(file_name) || (exact && file_name.size() > 255))
    return std::unexpected("invalid_file_name");
  if (!exact) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("file_io");
  }
  if (auto space = checked_space(settings, storage.downloads(), folder); !space) return std::unexpected(space.error());
  const fs::path path = storage.downloads() / fresh_name("", ".network");
  auto file = files::open_file(path, {.access = files::Access::read_write, .create = files::Create::new_only});
  if (!file) return std::unexpected("file_io");
  auto network = std::make_unique<NetworkFile>(path);
  network->file = std::move(*file);
  return network;
}

// The exclusive rename, noting a source on another file system.
class NotingMoves final : public publish::MoveSyscalls {
 public:
  std::expected<void, publish::MoveError> exclusive(const fs::path& from, const fs::path& to) override {
    auto moved = system_.exclusive(from, to);
    if (!moved && moved.error().number == EXDEV) other_volume = true;
    return moved;
  }
  bool other_volume = false;

 private:
  publish::System system_;
};

// Whether two folders lie on one file system.
bool same_volume(const fs::path& a, const fs::path& b) {
  const auto first = files::status(files::Place(a));
  const auto second = files::status(files::Place(b));
  return first && second && first->identity.device == second->identity.device;
}

// Publishes a plain download by giving the synced network temporary its
// final name with the same exclusive rename a part file gets: no copy, and
// no part file to register, since a crash leaves the data either published
// or under its ".network" name, which the next start removes. Nothing
// (and no failure) when the rename finds another file system: the caller
// copies instead.
std::expected<std::optional<std::string>, std::string> publish_network_file(NetworkFile& network,
                                                                            const fs::path& folder,
                                                                            const std::string& file_name, bool exact,
                                                                            const download_storage::DownloadStorage& storage) {
  if (!files::sync(network.file)) return std::unexpected("file_io");
  storage.journal()->reached("network data synced");
  NotingMoves moves;
  auto published = commit_download_in(moves, network.owner.path(), folder, file_name, exact);
  if (!published && moves.other_volume) return std::nullopt;
  if (!published) return std::unexpected(published.error());
  network.owner.disarm();
  storage.journal()->reached("published");
  // The new name must be on stable storage before the step reports it.
  if (!files::sync_folder(folder)) return std::unexpected("file_io");
  storage.journal()->reached("publication synced");
  return published;
}

// Copies or decrypts the network temporary into the part file and
// publishes it; a plain download on the destination's file system is
// published without the copy.
std::expected<std::string, std::string> finish(const DownloadProtection& protection, const Decryption* decryption,
                                               const fs::path& folder, const std::string& file_name,
                                               NetworkFile& network, std::stop_token token, bool exact,
                                               download_storage::DownloadStorage& storage) {
  const auto cancelled = [&] { return token.stop_requested(); };
  if (cancelled()) return std::unexpected("transfer_cancelled");
  const fs::path data_dir = storage.journal()->path().parent_path();
  const bool encrypted = decryption != nullptr;
  // Only an error stops the download: a file the content records could not
  // record yet (false) is still placed.
  const auto protect = [&](const fs::path& path) -> std::expected<void, std::string> {
    if (!protection.record) return {};
    auto recorded = assistant::content::protect_download(data_dir, protection.user_id, protection.file_id, path,
                                                         encrypted);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return {};
  };
  if (auto done = protect(folder / file_name); !done) return std::unexpected(done.error());
  if (!encrypted && same_volume(network.owner.path().parent_path(), folder)) {
    auto placed = publish_network_file(network, folder, file_name, exact, storage);
    if (!placed) return std::unexpected(placed.error());
    if (*placed) {
      if (auto done = protect(**placed); !done) return std::unexpected(done.error());
      return std::move(**placed);
    }
  }
  auto part = download_storage::TempJournal::create(storage.journal(), folder / fresh_name(".", ".velun-part"), false);
  if (!part) return std::unexpected("file_io");
  if (auto done = protect((*part)->path()); !done) return std::unexpected(done.error());
  const auto input = files::open_file(network.owner.path());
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

// Decrypts the network temporary into a plain temporary beside it (a
// ".network" name too, so that a crash leaves nothing the next start does
// not remove).
std::expected<std::unique_ptr<NetworkFile>, std::string> decrypted(const Decryption& decryption, NetworkFile& network,
                                                                   const std::stop_token& token,
                                                                   download_storage::DownloadStorage& storage) {
  auto plain = std::make_unique<NetworkFile>(storage.downloads() / fresh_name("", ".network"));
  auto file = files::open_file(plain->owner.path(), {.access = files::Access::write, .create = files::Create::new_only});
  const auto input = files::open_file(network.owner.path());
  if (!file || !input) return std::unexpected("file_io");
  plain->file = std::move(*file);
  CryptoWriter writer(Reporter(nullptr, ""), plain->file, token, 0);
  velun_crypto::stream::FdSource source(input->get());
  if (!velun_crypto::stream::decrypt_stream(decryption.key, decryption.content_id, source, writer))
    return std::unexpected(token.stop_requested() ? "transfer_cancelled" : "decrypt_failed");
  return plain;
}

// Publishes a finished download into the assistant's pinned folder, which
// copies it in, registers and flushes it before it gets its name.
std::expected<std::string, std::string> finish_pinned(const DownloadProtection& protection,
                                                      const Decryption* decryption,
                                                      const assistant::PinnedDirectory& pinned,
                                                      const std::string& file_name, NetworkFile& network,
                                                      std::stop_token token,
                                                      download_storage::DownloadStorage& storage) {
  if (token.stop_requested()) return std::unexpected("transfer_cancelled");
  const fs::path data_dir = storage.journal()->path().parent_path();
  std::unique_ptr<NetworkFile> plain;
  if (decryption) {
    auto made = decrypted(*decryption, network, token, storage);
    if (!made) return std::unexpected(made.error());
    plain = std::move(*made);
  }
  const fs::path& source = plain ? plain->owner.path() : network.owner.path();
  assistant::PublishContext context{
      token, false, {data_dir, protection.user_id, protection.file_id, decryption != nullptr}, {}};
  auto published = pinned.publish(source, file_name, context);
  if (!published) return published;
  auto recorded = assistant::content::protect_download(data_dir, protection.user_id, protection.file_id, *published,
                                                       decryption != nullptr);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  return published;
}

// One asynchronous download_into: what its phases share.
struct AsyncDownload {
  velun_shell::Runtime& runtime;
  FetchSettings settings;
  DownloadProtection protection;
  const Decryption* decryption;
  fs::path folder;
  std::string transfer_id;
  std::string url;
  std::string file_name;
  std::stop_token token;
  bool exact;
  download_storage::DownloadStorage& storage;
  Completion<std::string> done;
  std::unique_ptr<NetworkFile> network;
  // Set for a folder granted to the assistant: the content is published
  // into it instead of being placed by path.
  std::shared_ptr<const assistant::PinnedDirectory> pinned = nullptr;
};

// The finishing phase, on the pool; every temporary is gone before done is told.
void finish_async(const std::shared_ptr<AsyncDownload>& d, std::expected<void, std::string> fetched) {
  d->runtime.spawn_blocking(
      [d, fetched = std::move(fetched)]() -> std::expected<std::string, std::string> {
        const auto finished = [&]() -> std::expected<std::string, std::string> {
          if (!fetched) return std::unexpected(fetched.error());
          if (d->token.stop_requested()) return std::unexpected("transfer_cancelled");
          if (d->pinned)
            return finish_pinned(d->protection, d->decryption, *d->pinned, d->file_name, *d->network, d->token,
                                 d->storage);
          return finish(d->protection, d->decryption, d->folder, d->file_name, *d->network, d->token, d->exact,
                        d->storage);
        };
        auto result = finished();
        d->network.reset();
        return result;
      },
      [d](auto result) {
        d->network.reset();
        d->done(pool_result<std::string>(std::move(result)));
      });
}

// The checks and the network temporary on the pool, then the fetch, then
// the finishing.
void start_async(const std::shared_ptr<AsyncDownload>& d) {
  d->runtime.spawn_blocking(
      [d]() -> std::expected<void, std::string> {
        auto network = begin_download(d->settings, d->folder, d->transfer_id, d->file_name, d->exact, d->storage);
        if (!network) return std::unexpected(network.error());
        d->network = std::move(*network);
        return {};
      },
      [d](auto begun) {
        auto ready = pool_result<void>(std::move(begun));
        if (!ready) {
          d->network.reset();
          return d->done(std::unexpected(ready.error()));
        }
        fetch_object_async(d->runtime.io(), d->url, d->network->file, d->settings, d->token,
                           [d](std::expected<void, std::string> fetched) { finish_async(d, std::move(fetched)); });
      });
}

}  // namespace

std::expected<std::string, std::string> download_into(const FetchSettings& settings,
                                                      const DownloadProtection& protection,
                                                      const Decryption* decryption, const fs::path& folder,
                                                      const std::string& transfer_id, const std::string& url,
                                                      const std::string& file_name, std::stop_token token, bool exact,
                                                      download_storage::DownloadStorage& storage) {
  auto network = begin_download(settings, folder, transfer_id, file_name, exact, storage);
  if (!network) return std::unexpected(network.error());
  if (auto fetched = fetch_here(url, (*network)->file, settings, token); !fetched)
    return std::unexpected(fetched.error());
  if (token.stop_requested()) return std::unexpected("transfer_cancelled");
  return finish(protection, decryption, folder, file_name, **network, token, exact, storage);
}

void download_into_async(velun_shell::Runtime& runtime, FetchSettings settings, DownloadProtection protection,
                         const Decryption* decryption, fs::path folder, std::string transfer_id, std::string url,
                         std::string file_name, std::stop_token token, bool exact,
                         download_storage::DownloadStorage& storage, Completion<std::string> done) {
  start_async(std::make_shared<AsyncDownload>(AsyncDownload{
      runtime, std::move(settings), std::move(protection), decryption, std::move(folder), std::move(transfer_id),
      std::move(url), std::move(file_name), std::move(token), exact, storage, std::move(done), nullptr}));
}

void download_pinned_async(velun_shell::Runtime& runtime, FetchSettings settings, DownloadProtection protection,
                           const Decryption* decryption, std::shared_ptr<const assistant::PinnedDirectory> pinned,
                           std::string transfer_id, std::string url, std::string file_name, std::stop_token token,
                           download_storage::DownloadStorage& storage, Completion<std::string> done) {
  fs::path folder = pinned->path();
  start_async(std::make_shared<AsyncDownload>(AsyncDownload{
      runtime, std::move(settings), std::move(protection), decryption, std::move(folder), std::move(transfer_id),
      std::move(url), std::move(file_name), std::move(token), /*exact=*/true, storage, std::move(done), nullptr,
      std::move(pinned)}));
}

}  // namespace velun_lib::transfer
