#pragma once
// The shapes every asynchronous assistant command runs its work in.
//
// - read shape (`session_read_for`): the work runs on the blocking pool on a
//   deep copy of the open session, raced against the ticket watcher; the
//   copy is dropped.
// - mutating shape (`session_work_for`): as the read shape, under the one
//   disk-work claim, and the copy is committed back (`commit`).
// - disk work without a session (`disk_work`): a new generation, the claim,
//   a ticket of no activity.
//
// What callers may rely on:
// - The reply is given exactly once: the work's result, or
//   "assistant_stopped" as soon as the watcher (at once, then every 10 ms)
//   finds the ticket stopped; the body then runs on to its end and its
//   result is dropped. A body that ends without a result gives "file_io".
// - The disk claim is taken by one atomic swap ("assistant_disk_busy" when
//   held, nothing waits) and released when the body ends, on every path,
//   also when the body is dropped without having run; never by the reply.
// - No session lock is held while the work runs.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "assistant/runtime.hpp"
#include "assistant/session.hpp"

namespace velun_shell {
class Runtime;
}

namespace velun_lib::assistant {

// A work's result: its JSON value or an error code.
using Outcome = std::expected<nlohmann::json, std::string>;
using Reply = std::function<void(Outcome)>;
using SessionWork = std::function<Outcome(Session&)>;
using TicketWork = std::function<Outcome(const Ticket&)>;

// Where the shapes run their pieces.
class Workers {
 public:
  virtual ~Workers() = default;
  // Runs job on the blocking pool; a job that never runs is destroyed.
  virtual void blocking(std::function<void()> job) = 0;
  // Calls fn once, after delay, on an asynchronous worker.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// The shared run time's blocking pool and timers.
std::shared_ptr<Workers> runtime_workers(velun_shell::Runtime& runtime);

// How often the watcher looks at a ticket.
inline constexpr std::chrono::milliseconds kWatchInterval{10};

// Races body (on the blocking pool) against the ticket's watcher.
void cancellable(const std::shared_ptr<Workers>& workers, Ticket ticket, std::function<Outcome()> body, Reply reply);

// The read shape for the command's activity.
void session_read_for(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                      const std::optional<std::string>& activity, SessionWork work, Reply reply);

// The mutating shape for the command's activity.
void session_work_for(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                      const std::optional<std::string>& activity, SessionWork work, Reply reply);

// Exclusive disk work under the activity's ticket.
void disk_work_for(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                   const std::optional<std::string>& activity, TicketWork work, Reply reply);

// Exclusive disk work under ticket: claims the disk ("assistant_disk_busy"),
// checks the ticket in the body, runs work, releases the claim at its end.
void disk_work_ticket(Assistant& assistant, const std::shared_ptr<Workers>& workers, Ticket ticket, TicketWork work,
                      Reply reply);

// Disk work without a session (opening, recovery): a new generation first,
// then the claim and a ticket of no activity.
void disk_work(Assistant& assistant, const std::shared_ptr<Workers>& workers, TicketWork work, Reply reply);

// The body of the mutating shape under a ticket already held: copies the
// session, refreshes its mounts, runs work (unless stopped) and commits.
Outcome mutate_session(SessionSlot& slot, const Counter& generation, const Ticket& ticket, const SessionWork& work);

// A deep copy of the open session: "file_io" when the lock is poisoned,
// "assistant_path_denied" when no session is open.
std::expected<Session, std::string> copy_session(SessionSlot& slot);

// Commits a changed copy: it replaces the open session when that is the same
// opening (instance) and the generation has not moved since the ticket was
// issued; otherwise, for the same store file, the copy's new journal entries,
// copy records and pending relocations are appended, the copy's version of
// every record it changed replaces the open one, its moved identities are
// added and its protection doubt carried over (permits and caches are not);
// otherwise it is dropped. "file_io" when the lock is poisoned.
// With began (the ids the copy started from, for work that held the disk
// claim), the journal entries and pending relocations the copy removed are
// removed from the open session too, by id: an undone entry never comes
// back.
struct Began {
  std::set<std::string> journal;
  std::set<std::string> relocations;
  static Began of(const Session& copy);
};
std::expected<void, std::string> commit(SessionSlot& slot, const Counter& generation, const Ticket& ticket,
                                        Session copy, const Began* began = nullptr);

}  // namespace velun_lib::assistant
