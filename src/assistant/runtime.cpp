/*
 * Decides whether assistant work may go on. A ticket notes the generation at its issue and reads
 * as stopped once the run's stop flag or its activity's cancelled flag is set, or the generation
 * has moved. The registry holds the running activities, and a separate set remembers stopped ids
 * so that they cannot start again. Where both locks are needed, the registry is locked before the
 * stopped set.
 */
#include "assistant/runtime.hpp"

#include <utility>
#include <vector>

namespace velun_lib::assistant {
namespace {

std::string stopped_code() { return "assistant_stopped"; }
std::string io_code() { return "file_io"; }

}  // namespace

Ticket::Ticket(std::optional<std::string> activity, std::shared_ptr<RunState> run, Counter generation, Flag slot)
    : activity_(std::move(activity)), run_(std::move(run)), generation_(std::move(generation)), slot_(std::move(slot)) {
  issued_ = generation_->load();
}

bool Ticket::stopped() const {
  if (run_->stop.load()) return true;
  if (slot_ && slot_->load()) return true;
  // The stop flag can be cleared again, but the generation only moves forward, so a ticket from
  // before cancel_work() stays stopped.
  return generation_->load() != issued_;
}

std::expected<void, std::string> Ticket::check() const {
  if (stopped()) return std::unexpected(stopped_code());
  return {};
}

Assistant::Assistant(std::shared_ptr<content::SharedPolicies> policies) : policies_(std::move(policies)) {}

std::expected<Ticket, std::string> Assistant::ticket_for(const std::optional<std::string>& activity) {
  // The generation is read first, so that a move while the slot is looked up
  // stops the ticket.
  const std::uint64_t issued = generation_->load();
  Flag slot;
  if (activity) {
    auto activities = activities_.lock();
    if (!activities) return std::unexpected(io_code());
    const auto found = (*activities)->find(*activity);
    if (found == (*activities)->end()) return std::unexpected(stopped_code());
    slot = found->second.cancelled;
  }
  Ticket ticket(activity, run_, generation_, std::move(slot));
  // The constructor read the generation a second time. If 4 was read first and the ticket was
  // issued at 5, a cancel fell in between, and the ticket would otherwise look current.
  if (ticket.issued() != issued) return std::unexpected(stopped_code());
  if (ticket.stopped()) return std::unexpected(stopped_code());
  return ticket;
}

Ticket Assistant::unbound_ticket() const { return Ticket(std::nullopt, run_, generation_, nullptr); }

std::expected<void, std::string> Assistant::check_activity(const std::optional<std::string>& activity) {
  if (!activity) return {};
  auto ticket = ticket_for(activity);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  return ticket->check();
}

std::expected<Flag, std::string> Assistant::scan_slot_for(const std::optional<std::string>& activity) {
  if (!activity) return default_scan_;
  auto activities = activities_.lock();
  if (!activities) return std::unexpected(io_code());
  const auto found = (*activities)->find(*activity);
  if (found == (*activities)->end()) return std::unexpected(stopped_code());
  return found->second.scan_busy;
}

std::optional<DiskClaim> Assistant::claim_disk() {
  // The exchange sets the flag and returns its earlier value in one step, so of two simultaneous
  // callers only one gets the claim.
  if (disk_busy_->exchange(true)) return std::nullopt;
  return DiskClaim(disk_busy_);
}

void Assistant::cancel_work() {
  run_->stop.store(true);
  generation_->fetch_add(1);
  // A poisoned registry is skipped: the two steps above already stop every
  // ticket.
  if (auto activities = activities_.lock()) {
    for (auto& [id, slot] : **activities) slot.cancelled->store(true);
  }
}

void Assistant::begin_generation() {
  policies_->consent_revision().fetch_add(1);
  // The generation moves before the stop flag is cleared; in the other order an old ticket could
  // pass check() in between.
  generation_->fetch_add(1);
  run_->stop.store(false);
  if (auto activities = activities_.lock()) {
    for (auto& [id, slot] : **activities) slot.cancelled->store(true);
    (*activities)->clear();
    busy_.store(false);
  }
}

std::expected<void, std::string> Assistant::drop_activities() {
  busy_.store(false);
  auto activities = activities_.lock();
  if (!activities) return std::unexpected(io_code());
  std::vector<std::string> ids;
  for (auto& [id, slot] : **activities) {
    // The generation does not move here, so this flag is what stops tickets already issued to the
    // activity; erasing the slot alone would not reach them.
    slot.cancelled->store(true);
    ids.push_back(id);
  }
  (*activities)->clear();
  auto stopped = stopped_.lock();
  if (!stopped) return std::unexpected(io_code());
  (*stopped)->insert(ids.begin(), ids.end());
  return {};
}

std::expected<void, std::string> Assistant::set_activity(bool active, const std::optional<std::string>& activity) {
  const std::string id = activity.value_or(kLegacyActivity);
  auto activities = activities_.lock();
  if (!activities) return std::unexpected(io_code());
  auto& registered = **activities;
  if (active) {
    {
      auto stopped = stopped_.lock();
      if (!stopped) return std::unexpected(io_code());
      if ((*stopped)->contains(id)) return std::unexpected(stopped_code());
    }
    const auto found = registered.find(id);
    // After cancel_work() a slot stays registered but cancelled, so its id is refused here until a
    // call with active false erases it.
    if (found != registered.end() && found->second.cancelled->load()) return std::unexpected(stopped_code());
    if (found == registered.end()) registered.emplace(id, ActivitySlot{});
    // Lifts the stop left by cancel_work(), so that tickets issued from now on can pass.
    run_->stop.store(false);
  } else {
    const auto found = registered.find(id);
    if (found != registered.end()) {
      found->second.cancelled->store(true);
      registered.erase(found);
    }
    // Callers that name no activity share the legacy id; remembering it as stopped would refuse
    // all their later starts.
    if (id != kLegacyActivity) {
      auto stopped = stopped_.lock();
      if (!stopped) return std::unexpected(io_code());
      (*stopped)->insert(id);
    }
  }
  busy_.store(!registered.empty());
  return {};
}

std::expected<void, std::string> Assistant::cancel(const std::optional<std::string>& activity) {
  if (!activity) {
    cancel_work();
    return {};
  }
  auto activities = activities_.lock();
  if (!activities) return std::unexpected(io_code());
  if (const auto found = (*activities)->find(*activity); found != (*activities)->end())
    found->second.cancelled->store(true);
  // The id is remembered even when it is not registered, so a cancel that arrives ahead of the
  // start makes set_activity() refuse that start.
  auto stopped = stopped_.lock();
  if (!stopped) return std::unexpected(io_code());
  (*stopped)->insert(*activity);
  return {};
}

}  // namespace velun_lib::assistant
