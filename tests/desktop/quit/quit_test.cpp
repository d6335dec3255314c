// The exit decision over fake work, a fake exit record and a fake clock.
#include "desktop/quit/quit.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace velun_lib::desktop::quit {
namespace {

using namespace std::chrono_literals;
using Then = Decision::Then;

// Keeps the exit record in plain fields that the tests read and set directly. A code of -1 means
// that nothing was stored.
struct Record final : ExitRecord {
  std::int32_t code = -1;
  bool started = false;
  bool confirmed = false;
  std::int32_t exit_code() const override { return code; }
  void set_exit_code(std::int32_t value) override { code = value; }
  // The exchange returns the former value, so only the first call gets true and a second finish
  // cannot start.
  bool begin_exit() override { return !std::exchange(started, true); }
  bool exit_started() const override { return started; }
  void confirm_exit() override { confirmed = true; }
  bool exit_confirmed() const override { return confirmed; }
};

// Idle by default: no marked work, no running transfer, no assistant and no temporaries left. Each
// test switches on just what it needs.
struct FakeWork final : Work {
  bool marked = false;
  // Holds either an answer or an error, so a test can also make the check itself fail.
  std::expected<bool, std::string> running = false;
  bool assistant = false;
  bool temporaries = true;  // empty
  bool closed = false;
  int cancels = 0;
  std::uint64_t live = 0;
  bool work_marked() override { return marked; }
  std::expected<bool, std::string> transfers_running() override { return running; }
  bool assistant_active() override { return assistant; }
  bool temporaries_empty() override { return temporaries; }
  void close_transfers() override { closed = true; }
  std::expected<void, std::string> cancel_transfers() override {
    ++cancels;
    return {};
  }
  std::uint64_t live_transfers() override { return live; }
};

const Instant t0 = Instant() + 1000s;

struct Fixture {
  Record record;
  Guarded state;
  FakeWork work;
  Decision request(std::optional<int> code = 0, Instant now = t0) {
    return decide_exit(record, state, work, now, code);
  }
  // Returns a copy, so the lock is free again before the test inspects the fields or makes the
  // next call.
  QuitState quit() { return **state.lock(); }
};

// Even an idle exit is held at first: the code is stored, exiting is set, and the caller is told
// to run the finish.
TEST(ExitDecision, IdleFinishesWithoutAQuestion) {
  Fixture f;
  const auto d = f.request(7);
  EXPECT_TRUE(d.prevent);
  EXPECT_EQ(d.then, Then::Finish);
  EXPECT_EQ(f.record.code, 7);
  EXPECT_TRUE(f.quit().exiting);
  EXPECT_FALSE(f.quit().pending);
  // Once the exit is decided, a later request finishes too (it runs once).
  EXPECT_EQ(f.request().then, Then::Finish);
}

// A transfer check that fails counts as busy, so the user is asked instead of losing a transfer
// nobody could see.
TEST(ExitDecision, EachKindOfWorkMakesItBusy) {
  const std::pair<const char*, void (*)(FakeWork&)> kinds[] = {
      {"marked work", [](FakeWork& w) { w.marked = true; }},
      {"a running transfer", [](FakeWork& w) { w.running = true; }},
      {"a failed transfer check", [](FakeWork& w) { w.running = std::unexpected(std::string("file_io")); }},
      {"assistant activity", [](FakeWork& w) { w.assistant = true; }},
      {"download temporaries", [](FakeWork& w) { w.temporaries = false; }},
  };
  for (const auto& [name, make_busy] : kinds) {
    SCOPED_TRACE(name);
    Fixture f;
    make_busy(f.work);
    testing::internal::CaptureStderr();
    const auto d = f.request();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.then, Then::Ask);
    EXPECT_EQ(d.question, 1U);
    // Works in both directions: the warning must appear for the failed check and must be absent
    // for the other kinds.
    EXPECT_EQ(err.find("[WARN] Nie udało się sprawdzić transferów: file_io") != std::string::npos,
              std::string(name) == "a failed transfer check");
  }
}

// Questions are numbered from 1, and an open one gets a deadline five seconds after the request. A
// refusal clears the question, its deadline and the exiting flag. The next question takes a new
// number, so a late answer to the old one cannot match.
TEST(ExitDecision, BusyAsksOnceHoldsTheNextAndARefusalKeepsRunning) {
  Fixture f;
  f.work.running = true;
  const auto first = f.request(0, t0);
  EXPECT_TRUE(first.prevent);
  EXPECT_EQ(first.then, Then::Ask);
  EXPECT_EQ(first.question, 1U);
  EXPECT_EQ(f.quit().deadline, t0 + 5s);

  // A second request while the question is open is held without a question.
  const auto second = f.request();
  EXPECT_TRUE(second.prevent);
  EXPECT_EQ(second.then, Then::Nothing);

  // A wrong id changes nothing.
  const auto wrong = answer(f.state, 2, true);
  EXPECT_FALSE(wrong.finish);
  EXPECT_EQ(f.quit().pending, 1U);

  const auto refused = answer(f.state, 1, false);
  EXPECT_FALSE(refused.finish);
  EXPECT_TRUE(refused.refused);
  EXPECT_FALSE(f.quit().pending);
  EXPECT_FALSE(f.quit().deadline);
  EXPECT_FALSE(f.quit().exiting);

  const auto next = f.request();
  EXPECT_EQ(next.then, Then::Ask);
  EXPECT_EQ(next.question, 2U);
  // An answer to a question no longer open is ignored.
  EXPECT_FALSE(answer(f.state, 1, true).finish);
}

// The limit is the earlier of the question's deadline and two seconds from now. Accepted at t0 +
// 4s, that is t0 + 5s and not t0 + 6s.
TEST(ExitDecision, AcceptedAtFourSecondsWaitsAtMostOneSecondMore) {
  Fixture f;
  f.work.running = true;
  ASSERT_EQ(f.request(0, t0).then, Then::Ask);
  const auto accepted = answer(f.state, 1, true);
  EXPECT_TRUE(accepted.finish);
  EXPECT_FALSE(accepted.refused);
  EXPECT_TRUE(f.quit().exiting);

  // A transfer that never unwinds: the wait ends at the question's deadline.
  f.work.live = 1;
  Instant now = t0 + 4s;
  const Instant limit = wait_limit(f.state, now);
  EXPECT_EQ(limit, t0 + 5s);
  int sleeps = 0;
  // The clock moves only when the wait sleeps, so no real time passes. One second in 50 sleeps
  // means pauses of 20 ms.
  wait(f.work, limit, [&] { return now; }, [&](auto pause) {
    ++sleeps;
    now += pause;
  });
  EXPECT_EQ(now, t0 + 5s);
  EXPECT_EQ(sleeps, 50);
}

TEST(ExitDecision, TheWaitEndsAsSoonAsNothingIsLeftAndIsCappedAtTwoSeconds) {
  Fixture f;
  // No question was asked, so there is no deadline and the two-second cap alone applies.
  EXPECT_EQ(wait_limit(f.state, t0), t0 + 2s);
  Instant now = t0;
  f.work.live = 1;
  wait(f.work, t0 + 2s, [&] { return now; }, [&](auto pause) {
    now += pause;
    if (now >= t0 + 100ms) f.work.live = 0;
  });
  EXPECT_EQ(now, t0 + 100ms);
  // Accepted long after the question: one look, no wait.
  f.work.live = 1;
  f.state.lock().value()->deadline = t0;
  // The deadline is nine seconds in the past and still wins over the cap.
  EXPECT_EQ(wait_limit(f.state, t0 + 9s), t0);
}

// A restart is let through even with a transfer running, so the transfers are closed and cancelled
// during the decision itself.
TEST(ExitDecision, ARestartPassesAtOnceAndStopsTheTransfers) {
  Fixture f;
  f.work.running = true;
  const auto d = f.request(restart_code);
  EXPECT_FALSE(d.prevent);
  EXPECT_EQ(d.then, Then::Nothing);
  EXPECT_TRUE(f.work.closed);
  EXPECT_EQ(f.work.cancels, 1);
  EXPECT_EQ(f.record.code, -1);  // nothing stored
  EXPECT_FALSE(f.quit().pending);
}

TEST(ExitDecision, ARequestDuringTheFinishIsHeldAndKeepsTheCode) {
  Fixture f;
  ASSERT_EQ(f.request(3).then, Then::Finish);
  // Marks the finish as started, after which a further request can neither start another nor
  // replace the stored code 3 with 9.
  ASSERT_TRUE(f.record.begin_exit());
  const auto d = f.request(9);
  EXPECT_TRUE(d.prevent);
  EXPECT_EQ(d.then, Then::Nothing);
  EXPECT_EQ(f.record.code, 3);
  // The final request, after the finish, passes untouched.
  f.record.confirm_exit();
  EXPECT_FALSE(f.request(9).prevent);
}

// With the state unreadable, a new request is held without a question, and an acceptance still
// finishes so that the user's answer is not lost. The limit falls back to the current time, which
// leaves no waiting.
TEST(ExitDecision, APoisonedQuitStateHoldsTheExit) {
  Fixture f;
  f.state.lock().value().poison();
  testing::internal::CaptureStderr();
  const auto d = f.request();
  const auto a = answer(f.state, 1, true);
  const auto refused = answer(f.state, 1, false);
  const auto limit = wait_limit(f.state, t0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(d.prevent);
  EXPECT_EQ(d.then, Then::Nothing);
  EXPECT_TRUE(a.finish);  // accepted still finishes
  EXPECT_FALSE(refused.finish);
  EXPECT_EQ(limit, t0);
  EXPECT_NE(err.find("[WARN] Nie udało się sprawdzić zakończenia: "), std::string::npos);
  EXPECT_NE(err.find("[WARN] Nie udało się zakończyć żądania: "), std::string::npos);
  EXPECT_NE(err.find("[WARN] Nie udało się odczytać limitu sprzątania: "), std::string::npos);
}

// This decision carries no exit code, so the record keeps its -1. Its answer is now or later, with
// a separate flag for whether a question must be shown.
TEST(TerminationDecision, BusyIsLaterWithAQuestionIdleIsNow) {
  Fixture idle;
  const auto now = decide_termination(idle.record, idle.state, idle.work, t0);
  EXPECT_FALSE(now.later);
  EXPECT_TRUE(idle.quit().exiting);
  EXPECT_EQ(idle.record.code, -1);  // the stored code is not touched

  Fixture busy;
  busy.work.assistant = true;
  const auto later = decide_termination(busy.record, busy.state, busy.work, t0);
  EXPECT_TRUE(later.later);
  EXPECT_TRUE(later.ask);
  EXPECT_EQ(later.question, 1U);
  // Asked again while the question is open: later, no second question.
  const auto again = decide_termination(busy.record, busy.state, busy.work, t0);
  EXPECT_TRUE(again.later);
  EXPECT_FALSE(again.ask);
  // During the finish: later; the finish replies.
  busy.record.started = true;
  EXPECT_TRUE(decide_termination(busy.record, busy.state, busy.work, t0).later);
}

// Lapsing returns true only when it closed an open question. The number is not reused, so an
// acceptance of question 1 that arrives afterwards finishes nothing.
TEST(Lapse, AQuestionWhosePageWentAwayIsRefusedAndTheNextRequestAsksAgain) {
  Fixture f;
  f.work.running = true;
  EXPECT_FALSE(lapse(f.state));
  ASSERT_EQ(f.request().question, 1U);
  EXPECT_TRUE(lapse(f.state));
  EXPECT_FALSE(f.quit().pending);
  EXPECT_FALSE(f.quit().deadline);
  EXPECT_FALSE(answer(f.state, 1, true).finish);
  const auto next = f.request();
  EXPECT_EQ(next.then, Then::Ask);
  EXPECT_EQ(next.question, 2U);
}

}  // namespace
}  // namespace velun_lib::desktop::quit
