#include "assistant/work.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "assistant/volumes/volumes.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::assistant {
namespace {

Outcome failure(const char* code) { return std::unexpected(std::string(code)); }

class RuntimeWorkers final : public Workers {
 public:
  explicit RuntimeWorkers(velun_shell::Runtime& runtime) : runtime_(runtime) {}
  void blocking(std::function<void()> job) override { runtime_.spawn_blocking_raw(std::move(job)); }
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto timer = std::make_shared<asio::steady_timer>(runtime_.io(), delay);
    timer->async_wait([timer, fn = std::move(fn)](const std::error_code&) { fn(); });
  }

 private:
  velun_shell::Runtime& runtime_;
};

// The one settling of a raced reply.
struct Race {
  explicit Race(Reply reply) : reply(std::move(reply)) {}
  std::atomic<bool> settled{false};
  Reply reply;
  bool settle(Outcome outcome) {
    if (settled.exchange(true)) return false;
    reply(std::move(outcome));
    return true;
  }
};

// The blocking side of a race. Dropped without having run (the pool shut
// down), it releases what it holds and settles "file_io".
struct Job {
  Job(std::shared_ptr<Race> race, std::function<Outcome()> body, std::optional<DiskClaim> claim)
      : race(std::move(race)), body(std::move(body)), claim(std::move(claim)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    if (ran) return;
    if (claim) claim->release();
    race->settle(failure("file_io"));
  }

  void run() {
    ran = true;
    Outcome outcome = failure("file_io");
    // A body reports its failures as values; an exception escaping it (a
    // bug, allocation failure) is the failed join of the body: "file_io".
    try {
      outcome = body();
    } catch (const std::exception&) {
      outcome = failure("file_io");
    }
    // The claim goes before the reply, so that a command the page sends on
    // the reply finds the disk free.
    if (claim) claim->release();
    race->settle(std::move(outcome));
  }

  std::shared_ptr<Race> race;
  std::function<Outcome()> body;
  std::optional<DiskClaim> claim;
  bool ran = false;
};

void watch(const std::shared_ptr<Workers>& workers, const Ticket& ticket, const std::shared_ptr<Race>& race) {
  if (race->settled.load()) return;
  if (ticket.stopped()) {
    race->settle(failure("assistant_stopped"));
    return;
  }
  workers->after(kWatchInterval, [workers, ticket, race] { watch(workers, ticket, race); });
}

void race(const std::shared_ptr<Workers>& workers, const Ticket& ticket, std::function<Outcome()> body,
          std::optional<DiskClaim> claim, Reply reply) {
  auto settled = std::make_shared<Race>(std::move(reply));
  // The watcher's first look comes before the body can finish: a ticket
  // stopped already answers "assistant_stopped", and the body still runs.
  if (ticket.stopped()) settled->settle(failure("assistant_stopped"));
  auto job = std::make_shared<Job>(settled, std::move(body), std::move(claim));
  workers->blocking([job] { job->run(); });
  watch(workers, ticket, settled);
}

// The blocking side of exclusive disk work: the ticket is checked first.
void run_claimed(const std::shared_ptr<Workers>& workers, const Ticket& ticket, DiskClaim claim, TicketWork work,
                 Reply reply) {
  auto body = [ticket, work = std::move(work)]() -> Outcome {
    if (ticket.stopped()) return failure("assistant_stopped");
    return work(ticket);
  };
  race(workers, ticket, std::move(body), std::move(claim), std::move(reply));
}

void refresh(Session& copy, const Ticket& ticket) {
  copy.mounts = volumes::mounts();
  copy.activity = ticket.activity();
}

Outcome read_body(SessionSlot& slot, const Ticket& ticket, const SessionWork& work) {
  if (ticket.stopped()) return failure("assistant_stopped");
  auto copy = copy_session(slot);
  if (!copy) return std::unexpected(std::move(copy.error()));
  refresh(*copy, ticket);
  Outcome result = work(*copy);
  if (result && ticket.stopped()) return failure("assistant_stopped");
  return result;
}

// The stop rule: a stopped command's permits and its project upload go.
void drop_stopped(Session& copy, const Ticket& ticket) {
  forget_activity_permits(copy.permits, ticket.activity());
  if (copy.project_owner == ticket.activity()) {
    copy.project_upload.reset();
    copy.project_owner.reset();
  }
}

Outcome mutate_body(SessionSlot& slot, const Counter& generation, const Ticket& ticket, const SessionWork& work) {
  auto copy = copy_session(slot);
  if (!copy) return std::unexpected(std::move(copy.error()));
  const Began began = Began::of(*copy);
  refresh(*copy, ticket);
  Outcome result = ticket.stopped() ? failure("assistant_stopped") : work(*copy);
  if (ticket.stopped()) drop_stopped(*copy, ticket);
  if (auto committed = commit(slot, generation, ticket, std::move(*copy), &began); !committed)
    return std::unexpected(std::move(committed.error()));
  return result;
}

template <class Entry, class Key>
void append_missing(std::vector<Entry>& into, const std::vector<Entry>& from, Key key) {
  std::set<std::string> held;
  for (const auto& entry : into) held.insert(key(entry));
  for (const auto& entry : from) {
    if (held.insert(key(entry)).second) into.push_back(entry);
  }
}

// Removes from into the entries whose id the copy began with and no longer
// holds.
void remove_gone(std::vector<JournalEntry>& into, const std::set<std::string>& began,
                 const std::vector<JournalEntry>& now) {
  std::set<std::string> kept;
  for (const auto& entry : now) kept.insert(entry.id);
  std::erase_if(into, [&](const JournalEntry& entry) { return began.contains(entry.id) && !kept.contains(entry.id); });
}

// Replaces every record of into with the record of the same file id in
// from where the two differ.
void take_changed_records(std::vector<CopyRecord>& into, const std::vector<CopyRecord>& from) {
  std::map<std::string_view, const CopyRecord*> changed;
  for (const auto& record : from) changed.emplace(record.file_id, &record);
  for (auto& record : into) {
    const auto found = changed.find(record.file_id);
    if (found != changed.end() && *found->second != record) record = *found->second;
  }
}

}  // namespace

Outcome mutate_session(SessionSlot& slot, const Counter& generation, const Ticket& ticket, const SessionWork& work) {
  return mutate_body(slot, generation, ticket, work);
}

std::shared_ptr<Workers> runtime_workers(velun_shell::Runtime& runtime) {
  return std::make_shared<RuntimeWorkers>(runtime);
}

void cancellable(const std::shared_ptr<Workers>& workers, Ticket ticket, std::function<Outcome()> body, Reply reply) {
  race(workers, ticket, std::move(body), std::nullopt, std::move(reply));
}

std::expected<Session, std::string> copy_session(SessionSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(std::string("file_io"));
  if (!**guard) return std::unexpected(std::string("assistant_path_denied"));
  return (**guard)->clone();
}

Began Began::of(const Session& copy) {
  Began began;
  for (const auto& entry : copy.store.journal) began.journal.insert(entry.id);
  for (const auto& entry : copy.store.source_relocations) began.relocations.insert(entry.id);
  return began;
}

std::expected<void, std::string> commit(SessionSlot& slot, const Counter& generation, const Ticket& ticket,
                                        Session copy, const Began* began) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(std::string("file_io"));
  auto& open = **guard;
  if (!open) return {};
  if (open->instance == copy.instance && generation->load() == ticket.issued()) {
    *open = std::move(copy);
    return {};
  }
  if (open->store_path != copy.store_path) return {};
  if (began) {
    remove_gone(open->store.journal, began->journal, copy.store.journal);
    remove_gone(open->store.source_relocations, began->relocations, copy.store.source_relocations);
  }
  append_missing(open->store.journal, copy.store.journal, [](const JournalEntry& entry) { return entry.id; });
  // The copy held the disk claim, so a record that differs was changed by
  // its work (a move rewrote its path, a check marked it): the live session
  // takes that version, or its next check would judge the old path.
  take_changed_records(open->store.copy_journal, copy.store.copy_journal);
  append_missing(open->store.copy_journal, copy.store.copy_journal,
                 [](const CopyRecord& record) { return record.file_id; });
  // A move that happened stays pending until the relocation recovery, and
  // the moved items stay known as moved.
  append_missing(open->store.source_relocations, copy.store.source_relocations,
                 [](const JournalEntry& entry) { return entry.id; });
  open->moved.insert(copy.moved.begin(), copy.moved.end());
  if (copy.store.protection_uncertain) open->store.protection_uncertain = true;
  return {};
}

void session_read_for(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                      const std::optional<std::string>& activity, SessionWork work, Reply reply) {
  auto ticket = assistant.ticket_for(activity);
  if (!ticket) return reply(std::unexpected(std::move(ticket.error())));
  auto body = [slot = assistant.session(), ticket = *ticket, work = std::move(work)] {
    return read_body(*slot, ticket, work);
  };
  cancellable(workers, *ticket, std::move(body), std::move(reply));
}

void disk_work_ticket(Assistant& assistant, const std::shared_ptr<Workers>& workers, Ticket ticket, TicketWork work,
                      Reply reply) {
  auto claim = assistant.claim_disk();
  if (!claim) return reply(failure("assistant_disk_busy"));
  run_claimed(workers, ticket, std::move(*claim), std::move(work), std::move(reply));
}

void disk_work_for(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                   const std::optional<std::string>& activity, TicketWork work, Reply reply) {
  auto ticket = assistant.ticket_for(activity);
  if (!ticket) return reply(std::unexpected(std::move(ticket.error())));
  disk_work_ticket(assistant, workers, std::move(*ticket), std::move(work), std::move(reply));
}

void session_work_for(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                      const std::optional<std::string>& activity, SessionWork work, Reply reply) {
  auto body = [slot = assistant.session(), generation = assistant.generation_counter(),
               work = std::move(work)](const Ticket& ticket) { return mutate_body(*slot, generation, ticket, work); };
  disk_work_for(assistant, workers, activity, std::move(body), std::move(reply));
}

void disk_work(Assistant& assistant, const std::shared_ptr<Workers>& workers, TicketWork work, Reply reply) {
  assistant.begin_generation();
  // The ticket is issued only once the claim is held.
  auto claim = assistant.claim_disk();
  if (!claim) return reply(failure("assistant_disk_busy"));
  run_claimed(workers, assistant.unbound_ticket(), std::move(*claim), std::move(work), std::move(reply));
}

}  // namespace velun_lib::assistant
