#include <condition_variable>
#include <mutex>

#include "assistant/listing/listing.hpp"

namespace velun_lib::assistant::listing {
namespace {

// How often the runner looks at its clock and the ticket while it waits.
constexpr std::chrono::milliseconds kRunnerLook{5};

// Where the walk's task leaves its outcome for the runner.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::expected<Listing, std::string>> result;

  void deliver(std::expected<Listing, std::string> outcome) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result = std::move(outcome);
    }
    changed.notify_all();
  }
};

// Frees the slot when the walk's task ends, before the runner hears the
// outcome (so a reply never finds its own walk still holding the slot); also
// when the pool drops the task without running it, which the runner then
// hears as "file_io".
class TaskEnd {
 public:
  TaskEnd(Flag slot, std::shared_ptr<Outcome> outcome) : slot_(std::move(slot)), outcome_(std::move(outcome)) {}
  TaskEnd(const TaskEnd&) = delete;
  TaskEnd& operator=(const TaskEnd&) = delete;
  ~TaskEnd() { finish(std::unexpected(std::string("file_io"))); }
  // Once only: the slot may belong to the next walk right after.
  void finish(std::expected<Listing, std::string> result) {
    if (finished_) return;
    finished_ = true;
    slot_->store(false);
    outcome_->deliver(std::move(result));
  }

 private:
  bool finished_ = false;
  Flag slot_;
  std::shared_ptr<Outcome> outcome_;
};

// The partial result as the runner replies it after the deadline.
std::expected<Listing, std::string> partial_reply(Partial& partial) {
  auto shared = partial.lock();
  if (!shared) return std::unexpected(std::string("file_io"));
  // Field by field: a reply from here never carries a cursor.
  Listing out;
  out.items = (*shared)->items;
  out.limited = true;
  out.visited = (*shared)->visited;
  out.skipped = (*shared)->skipped;
  out.skip_reasons = (*shared)->skip_reasons;
  return out;
}

}  // namespace

std::expected<Listing, std::string> bounded_scan(const std::shared_ptr<Workers>& workers, ScanRequest request,
                                                 const Flag& slot, const Ticket& ticket, const ScanOptions& options) {
  if (slot->exchange(true)) return std::unexpected(std::string("assistant_scan_busy"));
  ScanShared shared;
  auto outcome = std::make_shared<Outcome>();
  auto end = std::make_shared<TaskEnd>(slot, outcome);
  const auto start = options.read();
  workers->blocking([request = std::move(request), shared, options, outcome, end]() mutable {
    end->finish(scan_walk(request, shared, options));
    end.reset();
  });
  end.reset();
  {
    std::unique_lock lock(outcome->mutex);
    for (;;) {
      if (outcome->result) {
        shared.stop->store(true);
        return std::move(*outcome->result);
      }
      if (ticket.stopped()) {
        shared.stop->store(true);
        return std::unexpected(std::string("assistant_stopped"));
      }
      if (options.read() - start >= kScanDeadline) break;
      outcome->changed.wait_for(lock, kRunnerLook);
    }
  }
  shared.stop->store(true);
  return partial_reply(*shared.partial);
}

}  // namespace velun_lib::assistant::listing
