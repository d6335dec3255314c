#pragma once
// The assistant's run-time state: registered activities, the stop flag, the
// work generation, the one disk-work claim, and the cancellation ticket that
// every assistant command carries.
//
// What callers may rely on:
// - A ticket is stopped once the stop flag is set, its activity's slot is
//   cancelled, or the generation moved since it was issued; a stopped ticket
//   never becomes live again.
// - An activity id that was cancelled or ended (other than "legacy" ended)
//   can never be registered again in this process.
// - The disk claim is one atomic swap: at most one holder at any moment.
// - Lock order: activities before stopped; the session lock is never held
//   together with either.
// - All atomics are sequentially consistent.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "assistant/content/content.hpp"
#include "assistant/session.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::assistant {

// The id that stands for a missing id when registering an activity.
inline constexpr const char* kLegacyActivity = "legacy";

using Flag = std::shared_ptr<std::atomic<bool>>;
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct RunState {
  std::atomic<bool> stop{false};
};

struct ActivitySlot {
  Flag cancelled = std::make_shared<std::atomic<bool>>(false);
  Flag scan_busy = std::make_shared<std::atomic<bool>>(false);
};

// The cancellation ticket of one command. Copies share the flags.
class Ticket {
 public:
  Ticket(std::optional<std::string> activity, std::shared_ptr<RunState> run, Counter generation, Flag slot);

  bool stopped() const;
  // Success, or "assistant_stopped".
  std::expected<void, std::string> check() const;

  const std::optional<std::string>& activity() const { return activity_; }
  std::uint64_t issued() const { return issued_; }
  // The assistant's stop flag this ticket looks at.
  const std::shared_ptr<RunState>& run() const { return run_; }

 private:
  std::optional<std::string> activity_;
  std::shared_ptr<RunState> run_;
  Counter generation_;
  std::uint64_t issued_ = 0;
  Flag slot_;
};

// The disk-work claim while held; released when dropped or on purpose.
class DiskClaim {
 public:
  explicit DiskClaim(Flag flag) : flag_(std::move(flag)) {}
  DiskClaim(DiskClaim&& other) noexcept : flag_(std::move(other.flag_)) {}
  DiskClaim& operator=(DiskClaim&&) = delete;
  DiskClaim(const DiskClaim&) = delete;
  DiskClaim& operator=(const DiskClaim&) = delete;
  ~DiskClaim() { release(); }
  void release() {
    if (flag_) flag_->store(false);
    flag_.reset();
  }

 private:
  Flag flag_;
};

// The open session's slot.
using SessionSlot = velun_shell::PoisonLock<std::optional<Session>>;

class Assistant {
 public:
  explicit Assistant(std::shared_ptr<content::SharedPolicies> policies);
  Assistant(const Assistant&) = delete;
  Assistant& operator=(const Assistant&) = delete;

  const std::shared_ptr<content::SharedPolicies>& policies() const { return policies_; }

  // How the user is asked before a step that cannot be taken back
  // (application, message, confirm label, cancel label): the answer, or
  // "desktop_failed". Given by the assembly before the state is managed.
  using AskUser = std::function<std::expected<bool, std::string>(velun_shell::AppHandle&, const std::string&,
                                                                 const std::string&, const std::string&)>;
  void set_ask(AskUser ask) { ask_ = std::move(ask); }
  const AskUser& ask() const { return ask_; }
  const std::shared_ptr<SessionSlot>& session() const { return session_; }

  // The ticket of the activity (or of no activity); "assistant_stopped" when
  // the activity is not registered or the ticket is already stopped,
  // "file_io" when the registry's lock is poisoned.
  std::expected<Ticket, std::string> ticket_for(const std::optional<std::string>& activity);
  // A ticket of no activity issued now, even while stopped (disk work that
  // checks it itself).
  Ticket unbound_ticket() const;
  // No id: success; with one: its ticket must be live.
  std::expected<void, std::string> check_activity(const std::optional<std::string>& activity);
  // The scan-busy flag of the activity, or the shared one of no activity.
  std::expected<Flag, std::string> scan_slot_for(const std::optional<std::string>& activity);

  // Stops everything now; entries stay registered.
  void cancel_work();
  // A new generation: every earlier ticket stops, every activity is dropped,
  // the content-consent revision moves and the stop flag clears.
  void begin_generation();

  // Forgets every registered activity for good (their ids join the stopped
  // ones) and clears busy; "file_io" when a lock is poisoned.
  std::expected<void, std::string> drop_activities();

  // Registers (active) or ends an activity; a missing id is "legacy".
  std::expected<void, std::string> set_activity(bool active, const std::optional<std::string>& activity);
  // Cancels one activity (also one never registered), or everything.
  std::expected<void, std::string> cancel(const std::optional<std::string>& activity);

  // True while an activity is registered (read by the quit test).
  bool busy() const { return busy_.load(); }
  // True while disk work holds the claim.
  bool disk_busy() const { return disk_busy_->load(); }
  std::uint64_t generation() const { return generation_->load(); }

  const Counter& generation_counter() const { return generation_; }

  // Takes the disk-work claim in one atomic swap; nothing when another
  // holder has it.
  std::optional<DiskClaim> claim_disk();

 private:
  std::shared_ptr<content::SharedPolicies> policies_;
  AskUser ask_;
  std::shared_ptr<SessionSlot> session_ = std::make_shared<SessionSlot>();
  std::shared_ptr<RunState> run_ = std::make_shared<RunState>();
  Counter generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  Flag disk_busy_ = std::make_shared<std::atomic<bool>>(false);
  Flag default_scan_ = std::make_shared<std::atomic<bool>>(false);
  velun_shell::PoisonLock<std::unordered_map<std::string, ActivitySlot>> activities_;
  velun_shell::PoisonLock<std::unordered_set<std::string>> stopped_;
  std::atomic<bool> busy_{false};
};

}  // namespace velun_lib::assistant
