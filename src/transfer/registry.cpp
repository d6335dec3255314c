#include "transfer/registry.hpp"

#include <cstdio>

namespace velun_lib::transfer {
namespace {

const std::string kFileIo = "file_io";

}  // namespace

ActiveTransfer::ActiveTransfer(ActiveTransfer&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), id_(std::move(other.id_)), token_(std::move(other.token_)) {}

ActiveTransfer::~ActiveTransfer() {
  if (registry_) registry_->release(id_);
}

std::expected<ActiveTransfer, std::string> Transfers::begin(const std::string& id) {
  std::stop_source token;
  auto entries = entries_.lock();
  if (!entries) return std::unexpected(kFileIo);
  // Read inside the lock: the quit flow sets closing before cancel_all takes
  // the lock, so a step is either refused here or cancelled there.
  if (closing_.load()) return std::unexpected(std::string("transfer_cancelled"));
  if (const auto found = (*entries)->find(id); found != (*entries)->end()) {
    if (!found->second.active && found->second.token.stop_requested()) {
      (*entries)->erase(found);
      return std::unexpected(std::string("transfer_cancelled"));
    }
    return std::unexpected(std::string("transfer_active"));
  }
  (*entries)->emplace(id, TransferState{token, true});
  running_.fetch_add(1);
  return ActiveTransfer(*this, id, std::move(token));
}

void Transfers::release(const std::string& id) noexcept {
  if (auto entries = entries_.lock()) {
    (*entries)->erase(id);
  } else {
    std::fputs("Nie udało się zakończyć rejestracji transferu.\n", stderr);
  }
  // Lowered even when the entry could not be removed, so that the quit flow
  // is not held up by a lost entry.
  running_.fetch_sub(1);
}

std::expected<void, std::string> Transfers::cancel(const std::string& id) {
  auto entries = entries_.lock();
  if (!entries) return std::unexpected(kFileIo);
  auto [entry, inserted] = (*entries)->try_emplace(id);
  if (inserted) entry->second.active = false;
  entry->second.token.request_stop();
  return {};
}

std::expected<void, std::string> Transfers::cancel_all() {
  auto entries = entries_.lock();
  if (!entries) return std::unexpected(kFileIo);
  for (auto& [id, state] : **entries) state.token.request_stop();
  return {};
}

std::expected<bool, std::string> Transfers::is_running() {
  auto entries = entries_.lock();
  if (!entries) return std::unexpected(kFileIo);
  for (const auto& [id, state] : **entries) {
    if (state.active) return true;
  }
  return false;
}

std::expected<void, std::string> TransferWork::set(const std::string& id, bool active) {
  auto ids = ids_.lock();
  if (!ids) return std::unexpected(kFileIo);
  if (active) {
    (*ids)->insert(id);
  } else {
    (*ids)->erase(id);
  }
  return {};
}

bool TransferWork::is_running() {
  auto ids = ids_.lock();
  if (!ids) return true;
  return !(*ids)->empty();
}

std::expected<void, std::string> cancel_transfer(Transfers& transfers, const std::string& transfer_id) {
  return transfers.cancel(transfer_id);
}

std::expected<void, std::string> transfer_work(TransferWork& work, const std::string& id, bool active) {
  return work.set(id, active);
}

}  // namespace velun_lib::transfer
