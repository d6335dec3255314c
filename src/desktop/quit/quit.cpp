#include "desktop/quit/quit.hpp"

#include <cstdio>

namespace velun_lib::desktop::quit {
namespace {

constexpr const char* poisoned = "the quit state's lock is poisoned";

void warn(const char* line, const std::string& text) { std::fprintf(stderr, "%s%s\n", line, text.c_str()); }

// Row 8: a new question, its id and its deadline.
std::uint64_t ask(QuitState& quit, Instant now) {
  quit.counter += 1;
  quit.pending = quit.counter;
  quit.deadline = now + question_cap;
  return quit.counter;
}

// Row 9: the idle exit is decided.
void decide(QuitState& quit) {
  quit.exiting = true;
  quit.pending.reset();
  quit.deadline.reset();
}

}  // namespace

bool native_running(Work& work) {
  if (work.work_marked()) return true;
  auto running = work.transfers_running();
  if (!running) {
    warn("[WARN] Nie udało się sprawdzić transferów: ", running.error());
    return true;
  }
  if (*running) return true;
  if (work.assistant_active()) return true;
  return !work.temporaries_empty();
}

Decision decide_exit(ExitRecord& record, Guarded& state, Work& work, Instant now, std::optional<int> code) {
  using Then = Decision::Then;
  if (record.exit_confirmed()) return {};
  if (code == restart_code) {
    // A restart goes through at once: the transfers stop, nothing is asked.
    work.close_transfers();
    if (auto cancelled = work.cancel_transfers(); !cancelled) {
      warn("[WARN] Nie udało się zatrzymać transferów przed restartem: ", cancelled.error());
    }
    return {};
  }
  if (!record.exit_started()) record.set_exit_code(code.value_or(0));
  if (record.exit_started()) return {true, Then::Nothing};
  auto quit = state.lock();
  if (!quit) {
    warn("[WARN] Nie udało się sprawdzić zakończenia: ", poisoned);
    return {true, Then::Nothing};
  }
  const bool busy = native_running(work);
  if ((*quit)->exiting) return {true, Then::Finish};
  if ((*quit)->pending) return {true, Then::Nothing};
  if (busy) return {true, Then::Ask, ask(**quit, now)};
  decide(**quit);
  return {true, Then::Finish};
}

TerminationDecision decide_termination(ExitRecord& record, Guarded& state, Work& work, Instant now) {
  if (record.exit_started() && !record.exit_confirmed()) return {true};
  auto quit = state.lock();
  if (!quit) {
    warn("[WARN] Nie udało się sprawdzić zakończenia: ", poisoned);
    return {true};
  }
  const bool busy = native_running(work);
  if ((*quit)->exiting) return {false};
  if ((*quit)->pending) return {true};
  if (busy) return {true, true, ask(**quit, now)};
  decide(**quit);
  return {false};
}

Answer answer(Guarded& state, std::uint64_t id, bool accepted) {
  auto quit = state.lock();
  if (!quit) {
    warn("[WARN] Nie udało się zakończyć żądania: ", poisoned);
    return {accepted, false};
  }
  if ((*quit)->pending != id) return {};
  (*quit)->pending.reset();
  (*quit)->exiting = accepted;
  if (!accepted) (*quit)->deadline.reset();
  return {accepted, !accepted};
}

Instant wait_limit(Guarded& state, Instant now) {
  auto quit = state.lock();
  if (!quit) {
    warn("[WARN] Nie udało się odczytać limitu sprzątania: ", poisoned);
    return now;
  }
  const Instant limit = now + finish_limit;
  return (*quit)->deadline && *(*quit)->deadline < limit ? *(*quit)->deadline : limit;
}

bool settled(Work& work) { return work.live_transfers() == 0 && work.temporaries_empty(); }

bool lapse(Guarded& state) {
  auto quit = state.lock();
  if (!quit || !(*quit)->pending) return false;
  (*quit)->pending.reset();
  (*quit)->deadline.reset();
  return true;
}

}  // namespace velun_lib::desktop::quit
