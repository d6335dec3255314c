#pragma once
// The quit question and the exit decision: what every way of ending the
// application passes through. Pure over what it is given (the exit record,
// the quit state, the running work and the time); showing, emitting and
// finishing are the desktop's.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "velun_shell/poison_lock.hpp"

namespace velun_lib::desktop::quit {

using Instant = std::chrono::steady_clock::time_point;

// The code with which the shell's restart asks the loop to end.
inline constexpr std::int32_t restart_code = 2147483647;
// A question caps the final wait at 5 s after it was asked.
inline constexpr std::chrono::milliseconds question_cap{5000};
// The finish waits at most 2 s for transfers and temporaries, polling.
inline constexpr std::chrono::milliseconds finish_limit{2000};
inline constexpr std::chrono::milliseconds finish_poll{20};

struct QuitState {
  // The question shown to the page and not answered yet.
  std::optional<std::uint64_t> pending;
  // Set to now + 5 s when a question is asked; caps the final wait only.
  std::optional<Instant> deadline;
  // The last question id issued; the next question is counter + 1.
  std::uint64_t counter = 0;
  // The exit has been decided (idle, or the user accepted).
  bool exiting = false;
};

using Guarded = velun_shell::PoisonLock<QuitState>;

// The exit record: the code of the final exit and how far the finish came.
class ExitRecord {
 public:
  virtual ~ExitRecord() = default;
  virtual std::int32_t exit_code() const = 0;
  virtual void set_exit_code(std::int32_t code) = 0;
  // True for the one caller that starts the finish.
  virtual bool begin_exit() = 0;
  virtual bool exit_started() const = 0;
  virtual void confirm_exit() = 0;
  virtual bool exit_confirmed() const = 0;
};

// The work that keeps the application busy, and the transfers' controls.
class Work {
 public:
  virtual ~Work() = default;
  // Ids the page marked as having transfer work (true when unreadable).
  virtual bool work_marked() = 0;
  virtual std::expected<bool, std::string> transfers_running() = 0;
  virtual bool assistant_active() = 0;
  // False when the register cannot be read.
  virtual bool temporaries_empty() = 0;
  // From now on no transfer step may register.
  virtual void close_transfers() = 0;
  virtual std::expected<void, std::string> cancel_transfers() = 0;
  // Steps that have not released their registration, read without a lock.
  virtual std::uint64_t live_transfers() = 0;
};

// The busy test; a failed transfer check is logged and counts as busy.
bool native_running(Work& work);

// What follows an exit request once the lock is released.
struct Decision {
  enum class Then { Nothing, Finish, Ask };
  bool prevent = false;
  Then then = Then::Nothing;
  std::uint64_t question = 0;  // Ask: its id
};

// The exit-request decision; code is the request's (none: a system request).
Decision decide_exit(ExitRecord& record, Guarded& state, Work& work, Instant now, std::optional<int> code);

// A system termination request: answered now (the loop ends with the stored
// code) or later (held until the finish or a refusal replies).
struct TerminationDecision {
  bool later = false;
  bool ask = false;            // a new question with this id
  std::uint64_t question = 0;
};
TerminationDecision decide_termination(ExitRecord& record, Guarded& state, Work& work, Instant now);

// The page's answer to question id.
struct Answer {
  bool finish = false;  // run the finish
  bool refused = false; // the pending question was refused: a held termination is answered no
};
Answer answer(Guarded& state, std::uint64_t id, bool accepted);

// The end of the finishing wait: now + 2 s, or the question's deadline when
// earlier; now when the state cannot be read.
Instant wait_limit(Guarded& state, Instant now);

// Nothing left to wait for.
bool settled(Work& work);

// The finishing wait: until nothing is left to wait for or now reaches
// limit, looking every 20 ms.
template <class Now, class Sleep>
void wait(Work& work, Instant limit, Now now, Sleep sleep) {
  while (!settled(work) && now() < limit) sleep(finish_poll);
}

// The page that was asked went away: a pending question lapses as refused.
// True when one lapsed.
bool lapse(Guarded& state);

}  // namespace velun_lib::desktop::quit
