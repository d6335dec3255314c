#include "transfer/progress.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "velun_shell/app_handle.hpp"

namespace velun_lib::transfer {
namespace {

constexpr auto kEmitGate = std::chrono::milliseconds(100);

}  // namespace

std::string Progress::to_json() const {
  nlohmann::ordered_json value;
  value["transferId"] = transfer_id;
  value["sentBytes"] = sent_bytes;
  value["totalBytes"] = total_bytes;
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reporter::Reporter(velun_shell::AppHandle* app, std::string transfer_id)
    : app_(app), transfer_id_(std::move(transfer_id)), last_emit_(now()) {}

Reporter Reporter::for_tests(velun_shell::AppHandle* app, std::string transfer_id, TestTiming timing) {
  Reporter reporter(app, std::move(transfer_id));
  reporter.clock_ = std::move(timing.now);
  reporter.last_emit_ = reporter.now();
  reporter.stall_ = timing.stall;
  reporter.retry_base_ = timing.retry_base;
  return reporter;
}

std::chrono::steady_clock::time_point Reporter::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void Reporter::emit(std::uint64_t done, std::uint64_t total) {
  const auto current = now();
  if (current - last_emit_ < kEmitGate) return;
  last_emit_ = current;
  if (!app_) return;
  if (!app_->emit(kProgressEvent, Progress{transfer_id_, done, total}.to_json())) app_ = nullptr;
}

std::expected<std::size_t, velun_crypto::error::IoError> CryptoWriter::write(std::span<const std::uint8_t> bytes) {
  if (token_.stop_requested()) return std::unexpected(velun_crypto::error::IoError{{}, "transfer_cancelled"});
  const auto count = velun_platform::files::write_some(*file_, bytes);
  if (!count) return std::unexpected(velun_crypto::error::IoError{{count.error().code, std::system_category()}, {}});
  written_ += *count;
  reporter_.emit(written_, total_);
  return *count;
}

std::expected<void, velun_crypto::error::IoError> CryptoWriter::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto count = write(bytes);
    if (!count) {
      if (count.error().code == std::errc::interrupted) continue;
      return std::unexpected(count.error());
    }
    if (*count == 0) {
      return std::unexpected(velun_crypto::error::IoError{std::make_error_code(std::errc::io_error), "write_zero"});
    }
    bytes = bytes.subspan(*count);
  }
  return {};
}

}  // namespace velun_lib::transfer
