#pragma once
// The registry of running transfer steps and the set of page-side transfer
// work. Every native transfer step registers under the id the page chose for
// it, so that the page can cancel it (also before it starts) and the quit
// flow can cancel everything and wait until nothing runs.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "transfer/assistant_access.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_shell {
class Runtime;
}

namespace velun_lib::transfer {

// One id's entry: the token shared with the running step, and whether a step
// registered it (false for an id cancelled before any step ran under it).
struct TransferState {
  std::stop_source token;
  bool active = false;
};

class Transfers;

// Held by a registered step for as long as it runs. Releasing it removes the
// entry and lowers the running count, on every path.
class ActiveTransfer {
 public:
  ActiveTransfer(ActiveTransfer&& other) noexcept;
  ActiveTransfer(const ActiveTransfer&) = delete;
  ActiveTransfer& operator=(const ActiveTransfer&) = delete;
  ActiveTransfer& operator=(ActiveTransfer&&) = delete;
  ~ActiveTransfer();

  const std::string& id() const { return id_; }
  std::stop_token token() const { return token_.get_token(); }
  const std::stop_source& source() const { return token_; }

 private:
  friend class Transfers;
  ActiveTransfer(Transfers& registry, std::string id, std::stop_source token)
      : registry_(&registry), id_(std::move(id)), token_(std::move(token)) {}

  Transfers* registry_;
  std::string id_;
  std::stop_source token_;
};

class Transfers {
 public:
  Transfers() = default;
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Registers a step under id: "transfer_cancelled" once closing or when the
  // id was cancelled before it ran (that entry is then gone), "transfer_active"
  // while another step holds the id, "file_io" when the lock is poisoned.
  // The registry must outlive the returned guard.
  std::expected<ActiveTransfer, std::string> begin(const std::string& id);

  // The whole registration protocol around one step's work: registers the id,
  // links the assistant ticket (if any) to the step's token while the work
  // runs, runs work(token) and releases the registration. work returns
  // std::expected<T, std::string>; registration errors come back the same way.
  template <class Work>
  auto run(velun_shell::Runtime& runtime, const std::string& id, const std::optional<assistant_access::Ticket>& ticket,
           Work&& work) -> std::invoke_result_t<Work&, std::stop_token> {
    auto step = begin(id);
    if (!step) return std::unexpected(std::move(step.error()));
    const auto scope = assistant::TransferScope::link(assistant::runtime_workers(runtime), ticket, step->source());
    return work(step->token());
    // The scope is dropped (its watch aborted) first, then the registration
    // released.
  }

  // Cancels the step under id, or marks the id cancelled so that a step that
  // later tries to register under it fails. Does not look at closing.
  std::expected<void, std::string> cancel(const std::string& id);
  // Cancels the token of every entry; removes nothing.
  std::expected<void, std::string> cancel_all();
  // True when some registered step holds its entry (pre-cancelled ids never count).
  std::expected<bool, std::string> is_running();

  // For the quit flow: steps whose guard has not been released, and the
  // closing flag, set once and never cleared.
  std::uint64_t running() const { return running_.load(); }
  bool closing() const { return closing_.load(); }
  void set_closing() { closing_.store(true); }

 private:
  friend class ActiveTransfer;
  void release(const std::string& id) noexcept;

  velun_shell::PoisonLock<std::unordered_map<std::string, TransferState>> entries_;
  std::atomic<std::uint64_t> running_{0};
  std::atomic<bool> closing_{false};
};

// Ids of page-side transfer work (journal writes, planning, queued
// transfers); while any is present the application counts as busy.
class TransferWork {
 public:
  TransferWork() = default;
  // Adds (active) or removes the id; removing an absent id is no error.
  std::expected<void, std::string> set(const std::string& id, bool active);
  // True while the set is not empty, and when its lock is poisoned.
  bool is_running();

 private:
  velun_shell::PoisonLock<std::unordered_set<std::string>> ids_;
};

// The bodies of the cancel_transfer and transfer_work commands.
std::expected<void, std::string> cancel_transfer(Transfers& transfers, const std::string& transfer_id);
std::expected<void, std::string> transfer_work(TransferWork& work, const std::string& id, bool active);

}  // namespace velun_lib::transfer
