#pragma once
// How a native transfer step tells the page how far it has come: the
// "transfer://progress" event, at most one per 100 ms per step, and the
// output writer of steps that write a file of their own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "events/events.hpp"
#include "upload_source/upload_source.hpp"
#include "velun_crypto/error.hpp"
#include "velun_crypto/stream_io.hpp"
#include "velun_platform/files.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::transfer {

// The event's payload.
struct Progress {
  std::string transfer_id;
  std::uint64_t sent_bytes = 0;
  std::uint64_t total_bytes = 0;
  // {"transferId", "sentBytes", "totalBytes"} in that order.
  std::string to_json() const;
};

inline constexpr const char* kProgressEvent = events::transfer_progress;

// One step's progress reporter, and the settings and source binding the
// command hands to the code that does the work.
class Reporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // app may be null: then no events are sent. Creation counts as an emit,
  // so nothing is sent during a step's first 100 ms.
  Reporter(velun_shell::AppHandle* app, std::string transfer_id);

  // Tests only: a shorter stall limit and retry base, and a clock the test moves.
  struct TestTiming {
    std::chrono::milliseconds stall{120'000};
    std::chrono::milliseconds retry_base{1'000};
    Clock now;
  };
  static Reporter for_tests(velun_shell::AppHandle* app, std::string transfer_id, TestTiming timing);

  // Sends {done, total} unless less than 100 ms have passed since the last
  // attempt. The first failed emit silences the reporter for good. Never fails.
  void emit(std::uint64_t done, std::uint64_t total);

  const std::string& transfer_id() const { return transfer_id_; }
  // Longest a transfer may go without progress; base of the delay between
  // download attempts.
  std::chrono::milliseconds stall() const { return stall_; }
  std::chrono::milliseconds retry_base() const { return retry_base_; }

  // The size the step's data must have (downloads set it).
  std::optional<std::uint64_t> expected_size;
  // The identity the step's local source must still have.
  std::optional<upload_source::SourceIdentity> identity;
  // The step's source, already opened through the assistant's confinement.
  std::optional<velun_platform::files::Fd> file;

 private:
  std::chrono::steady_clock::time_point now() const;

  velun_shell::AppHandle* app_;
  std::string transfer_id_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_emit_;
  std::chrono::milliseconds stall_{120'000};
  std::chrono::milliseconds retry_base_{1'000};
};

// The byte sink over an open output file (the caller keeps the file open)
// that checks the step's cancellation before every write and reports the
// bytes written so far after it.
class CryptoWriter final : public velun_crypto::stream::Sink {
 public:
  CryptoWriter(Reporter reporter, const velun_platform::files::Fd& file, std::stop_token token, std::uint64_t total)
      : reporter_(std::move(reporter)), file_(&file), token_(std::move(token)), total_(total) {}
  // Over a descriptor number the caller owns, for callers that do not hold
  // it in an Fd yet; it is never closed here.
  CryptoWriter(Reporter reporter, int descriptor, std::stop_token token, std::uint64_t total)
      : reporter_(std::move(reporter)), borrowed_(descriptor), file_(&borrowed_), token_(std::move(token)),
        total_(total) {}
  ~CryptoWriter() override { (void)borrowed_.release(); }
  CryptoWriter(const CryptoWriter&) = delete;
  CryptoWriter& operator=(const CryptoWriter&) = delete;

  // One write call. Once the transfer is cancelled it fails with the text
  // "transfer_cancelled" and writes nothing; a file error is passed on as is.
  std::expected<std::size_t, velun_crypto::error::IoError> write(std::span<const std::uint8_t> bytes);
  // Writes all of bytes through write(), repeating interrupted writes.
  std::expected<void, velun_crypto::error::IoError> write_all(std::span<const std::uint8_t> bytes) override;

  std::uint64_t written() const { return written_; }
  Reporter& reporter() { return reporter_; }

 private:
  Reporter reporter_;
  velun_platform::files::Fd borrowed_;  // the caller's descriptor of the second form, released unclosed
  const velun_platform::files::Fd* file_;
  std::stop_token token_;
  std::uint64_t written_ = 0;
  std::uint64_t total_;
};

}  // namespace velun_lib::transfer
