// The shapes assistant commands run their work in: the race against the
// ticket watcher, the one disk claim, and the commit of session copies.
//
// Bodies run on threads of their own and wait on latches, so every overlap
// below is arranged, not timed; the watcher's 10 ms timer is a manual one
// that the tests advance step by step.
#include "assistant/assistant.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velun_shell/runtime.hpp"

namespace {

using namespace velun_lib::assistant;
using nlohmann::json;

std::optional<std::string> id(const char* text) { return std::string(text); }
const std::optional<std::string> none;

// Blocking jobs each on a thread of their own; timers fire only when the
// test advances them.
class ManualWorkers final : public Workers {
 public:
  ~ManualWorkers() override { join(); }
  void blocking(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(job));
  }
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(delay, kWatchInterval);
    timers_.push_back(std::move(fn));
  }
  // One watcher interval passes: the timers set so far fire.
  void tick() {
    std::deque<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(timers_);
    }
    for (auto& fn : due) fn();
  }
  // Forgets the timers not yet fired (they hold these workers).
  void drop_timers() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(timers_);
  }
  // Waits for every blocking job to end.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> timers_;
};

// Drops every blocking job without running it (a pool that shut down).
class DroppingWorkers final : public Workers {
 public:
  void blocking(std::function<void()>) override {}
  void after(std::chrono::milliseconds, std::function<void()>) override {}
};

// The reply of one command.
class Answer {
 public:
  Reply reply() {
    return [promise = promise_](Outcome outcome) { promise->set_value(std::move(outcome)); };
  }
  bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // The reply, waiting for it (bounded, so a lost reply fails the test).
  std::string text() {
    if (future_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<no reply>";
    const Outcome& outcome = future_.get();
    return outcome ? outcome->dump() : outcome.error();
  }

 private:
  std::shared_ptr<std::promise<Outcome>> promise_ = std::make_shared<std::promise<Outcome>>();
  std::shared_future<Outcome> future_ = promise_->get_future().share();
};

JournalEntry entry(const char* entry_id) {
  JournalEntry made;
  made.id = entry_id;
  made.from = std::string("/from/") + entry_id;
  made.to = std::string("/to/") + entry_id;
  return made;
}

CopyRecord record(const char* file_id) {
  CopyRecord made;
  made.file_id = file_id;
  made.path = std::string("/copies/") + file_id;
  return made;
}

Session session(const char* instance, const char* store = "/data/assistant/u.json") {
  Session made;
  made.instance = instance;
  made.store_path = store;
  made.store.journal = {entry("e1")};
  return made;
}

std::vector<std::string> journal_ids(const Session& s) {
  std::vector<std::string> ids;
  for (const auto& e : s.store.journal) ids.push_back(e.id);
  return ids;
}

void install(Assistant& assistant, Session s) {
  auto slot = assistant.session()->lock();
  ASSERT_TRUE(slot);
  **slot = std::move(s);
}

class WorkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    workers->join();
    workers->drop_timers();
  }
  void open(Session s) { install(assistant, std::move(s)); }
  Session live() {
    auto slot = assistant.session()->lock();
    EXPECT_TRUE(slot && **slot);
    return ***slot;
  }

  Assistant assistant{std::make_shared<content::SharedPolicies>()};
  std::shared_ptr<ManualWorkers> workers = std::make_shared<ManualWorkers>();
};

TEST_F(WorkTest, ASecondMutatingCommandIsRefusedWhileAReadRunsBeside) {
  open(session("i1"));
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  ASSERT_TRUE(assistant.set_activity(true, id("b")));
  std::latch started(1), release(1);
  Answer first;
  session_work_for(assistant, workers, id("a"), [&](Session&) -> Outcome {
    started.count_down();
    release.wait();
    return json("first");
  }, first.reply());
  started.wait();
  EXPECT_TRUE(assistant.disk_busy());

  // Any activity, and no activity, are refused at once.
  for (const auto& activity : {id("b"), id("a"), none}) {
    Answer second;
    session_work_for(assistant, workers, activity, [](Session&) -> Outcome { return json("second"); },
                     second.reply());
    EXPECT_TRUE(second.ready());
    EXPECT_EQ(second.text(), "assistant_disk_busy");
  }
  // Disk work without a session is refused too, after it moved the
  // generation.
  Answer opening;
  disk_work(assistant, workers, [](const Ticket&) -> Outcome { return json("opened"); }, opening.reply());
  EXPECT_EQ(opening.text(), "assistant_disk_busy");
  ASSERT_TRUE(assistant.set_activity(true, id("c")));

  // A read runs on its own copy meanwhile.
  Answer read;
  session_read_for(assistant, workers, id("c"), [](Session& copy) -> Outcome {
    return json(copy.instance + " " + copy.activity.value_or("-"));
  }, read.reply());
  EXPECT_EQ(read.text(), "\"i1 c\"");
  EXPECT_FALSE(first.ready());

  // The first body's ticket was stopped by the new generation of the
  // refused opening: the watcher answers for it.
  workers->tick();
  EXPECT_EQ(first.text(), "assistant_stopped");
  release.count_down();
  workers->join();
  EXPECT_FALSE(assistant.disk_busy());
}

TEST_F(WorkTest, AStoppedMutatingCommandRepliesAtTheNextWatchWhileItsBodyHoldsTheDisk) {
  open(session("i1"));
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  ASSERT_TRUE(assistant.set_activity(true, id("b")));
  std::latch started(1), release(1);
  Answer stopped;
  session_work_for(assistant, workers, id("a"), [&](Session&) -> Outcome {
    started.count_down();
    release.wait();
    return json("done");
  }, stopped.reply());
  started.wait();
  workers->tick();
  EXPECT_FALSE(stopped.ready());

  ASSERT_TRUE(assistant.cancel(id("a")));
  // One watcher interval (10 ms) later the page has its answer, while the
  // body has not ended.
  workers->tick();
  ASSERT_TRUE(stopped.ready());
  EXPECT_EQ(stopped.text(), "assistant_stopped");
  for (int i = 0; i < 3; ++i) {
    Answer later;
    session_work_for(assistant, workers, id("b"), [](Session&) -> Outcome { return json("later"); }, later.reply());
    EXPECT_EQ(later.text(), "assistant_disk_busy");
    workers->tick();
  }
  release.count_down();
  workers->join();
  EXPECT_FALSE(assistant.disk_busy());
  Answer after;
  session_work_for(assistant, workers, id("b"), [](Session&) -> Outcome { return json("after"); }, after.reply());
  EXPECT_EQ(after.text(), "\"after\"");
}

TEST_F(WorkTest, AStopBeforeTheBodyRunsReleasesTheClaimWithoutRunningIt) {
  open(session("i1"));
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  bool ran = false;
  // The activity is cancelled between the ticket and the body.
  struct Holding : Workers {
    std::function<void()> job;
    void blocking(std::function<void()> j) override { job = std::move(j); }
    void after(std::chrono::milliseconds, std::function<void()>) override {}
  };
  auto holding = std::make_shared<Holding>();
  Answer answer;
  session_work_for(assistant, holding, id("a"), [&](Session&) -> Outcome {
    ran = true;
    return json(1);
  }, answer.reply());
  ASSERT_TRUE(assistant.cancel(id("a")));
  EXPECT_TRUE(assistant.disk_busy());
  holding->job();
  EXPECT_FALSE(ran);
  EXPECT_EQ(answer.text(), "assistant_stopped");
  EXPECT_FALSE(assistant.disk_busy());
}

TEST_F(WorkTest, ABodyThatIsDroppedOrThrowsReleasesTheClaimAndIsFileIo) {
  open(session("i1"));
  Answer dropped;
  session_work_for(assistant, std::make_shared<DroppingWorkers>(), none,
                   [](Session&) -> Outcome { return json(1); }, dropped.reply());
  EXPECT_EQ(dropped.text(), "file_io");
  EXPECT_FALSE(assistant.disk_busy());

  Answer thrown;
  session_work_for(assistant, workers, none, [](Session&) -> Outcome { throw std::runtime_error("bug"); },
                   thrown.reply());
  EXPECT_EQ(thrown.text(), "file_io");
  workers->join();
  EXPECT_FALSE(assistant.disk_busy());
}

TEST_F(WorkTest, SessionFailuresAreTheReply) {
  Answer no_session_read, no_session_write;
  session_read_for(assistant, workers, none, [](Session&) -> Outcome { return json(1); }, no_session_read.reply());
  session_work_for(assistant, workers, none, [](Session&) -> Outcome { return json(1); }, no_session_write.reply());
  EXPECT_EQ(no_session_read.text(), "assistant_path_denied");
  EXPECT_EQ(no_session_write.text(), "assistant_path_denied");
  workers->join();

  open(session("i1"));
  assistant.session()->lock()->poison();
  Answer poisoned_read, poisoned_write;
  session_read_for(assistant, workers, none, [](Session&) -> Outcome { return json(1); }, poisoned_read.reply());
  session_work_for(assistant, workers, none, [](Session&) -> Outcome { return json(1); }, poisoned_write.reply());
  EXPECT_EQ(poisoned_read.text(), "file_io");
  EXPECT_EQ(poisoned_write.text(), "file_io");
  workers->join();
  EXPECT_FALSE(assistant.disk_busy());
  // An unknown activity never reaches the pool.
  Answer unknown;
  session_read_for(assistant, workers, id("x"), [](Session&) -> Outcome { return json(1); }, unknown.reply());
  EXPECT_EQ(unknown.text(), "assistant_stopped");
}

TEST_F(WorkTest, AReadWhoseTicketStoppedDuringTheWorkDropsItsResult) {
  open(session("i1"));
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  Answer answer;
  session_read_for(assistant, workers, id("a"), [&](Session& copy) -> Outcome {
    EXPECT_EQ(copy.activity, id("a"));
    EXPECT_TRUE(assistant.cancel(id("a")));
    return json("seen");
  }, answer.reply());
  EXPECT_EQ(answer.text(), "assistant_stopped");
  workers->join();
  EXPECT_EQ(live().activity, std::nullopt);
}

// What the live session holds after a mutating command whose copy added a
// journal entry, a copy record and a permit, when something else happened
// while its body ran.
TEST_F(WorkTest, CommitsReplaceOrMergeByOpeningAndGeneration) {
  const struct {
    const char* name;
    std::function<void(Assistant&)> meanwhile;
    std::vector<std::string> journal;
    std::vector<std::string> records;
    bool permit;
    bool uncertain;
  } cases[] = {
      {"nothing: the copy replaces the session", [](Assistant&) {}, {"e1", "e2"}, {"c1"}, true, true},
      {"reopened for the same user: merged",
       [](Assistant& engine) {
         auto reopened = session("i2");
         reopened.store.journal.push_back(entry("e0"));
         install(engine, reopened);
       },
       {"e1", "e0", "e2"}, {"c1"}, false, true},
      {"a root revoked (new instance): merged, nothing removed",
       [](Assistant& engine) {
         auto slot = engine.session()->lock();
         (**slot)->instance = "i3";
         (**slot)->store.copy_journal.push_back(record("c0"));
       },
       {"e1", "e2"}, {"c0", "c1"}, false, true},
      {"a new generation: merged", [](Assistant& engine) { engine.begin_generation(); }, {"e1", "e2"}, {"c1"}, false,
       true},
      {"another user's session: dropped",
       [](Assistant& engine) { install(engine, session("i4", "/data/assistant/other.json")); }, {"e1"}, {}, false,
       false},
      {"closed meanwhile: dropped",
       [](Assistant& engine) {
         auto slot = engine.session()->lock();
         (*slot)->reset();
       },
       {}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Assistant engine{std::make_shared<content::SharedPolicies>()};
    install(engine, session("i1"));
    std::latch started(1), release(1);
    Answer answer;
    session_work_for(engine, workers, none, [&](Session& copy) -> Outcome {
      copy.store.journal.push_back(entry("e2"));
      copy.store.copy_journal.push_back(record("c1"));
      copy.store.protection_uncertain = true;
      copy.permits["p1"] = Permit{};
      started.count_down();
      release.wait();
      return json("changed");
    }, answer.reply());
    started.wait();
    c.meanwhile(engine);
    release.count_down();
    workers->join();
    (void)answer.text();
    auto slot = engine.session()->lock();
    ASSERT_TRUE(slot);
    const Session after = (*slot)->value_or(Session{});
    EXPECT_EQ(journal_ids(after), c.journal);
    std::vector<std::string> records;
    for (const auto& r : after.store.copy_journal) records.push_back(r.file_id);
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(after.permits.contains("p1"), c.permit);
    EXPECT_EQ(after.store.protection_uncertain, c.uncertain);
  }
}

// A copy merged into a session whose generation moved on: the records its
// work changed (a move rewrote a path) replace the live ones, its pending
// relocations and moved items join; its caches and permits do not.
TEST_F(WorkTest, AMergeKeepsWhatTheCopysMovesChanged) {
  auto start = session("i1");
  start.store.copy_journal = {record("c0"), record("c1")};
  start.store.source_relocations = {entry("r0")};
  start.moved = {"1:1"};
  open(start);
  std::latch started(1), release(1);
  Answer answer;
  session_work_for(assistant, workers, none, [&](Session& copy) -> Outcome {
    copy.store.copy_journal[1].path = "/moved/c1";
    copy.store.copy_journal.push_back(record("c2"));
    copy.store.source_relocations.push_back(entry("r1"));
    copy.moved.insert("2:2");
    copy.fingerprints[Stamp{1, "1", "2:2"}] = "digest";
    copy.tracked_copies["/moved/c1"] = TrackedCopy{Stamp{1, "1", "2:2"}, "digest"};
    copy.permits["p1"] = Permit{};
    started.count_down();
    release.wait();
    return json("moved");
  }, answer.reply());
  started.wait();
  assistant.cancel_work();
  release.count_down();
  workers->join();
  (void)answer.text();
  const Session after = live();
  ASSERT_EQ(after.store.copy_journal.size(), 3u);
  EXPECT_EQ(after.store.copy_journal[0], record("c0"));
  EXPECT_EQ(after.store.copy_journal[1].path, "/moved/c1");
  EXPECT_EQ(after.store.copy_journal[2], record("c2"));
  std::vector<std::string> relocations;
  for (const auto& e : after.store.source_relocations) relocations.push_back(e.id);
  EXPECT_EQ(relocations, (std::vector<std::string>{"r0", "r1"}));
  EXPECT_EQ(after.moved, (std::set<std::string>{"1:1", "2:2"}));
  EXPECT_TRUE(after.fingerprints.empty());
  EXPECT_TRUE(after.tracked_copies.empty());
  EXPECT_TRUE(after.permits.empty());
}

// A merged copy that held the disk claim and removed entries (an undo took
// its journal entry, a recovery a pending relocation) removes them from the
// live session too; entries the live session gained meanwhile stay.
TEST_F(WorkTest, AMergeRemovesWhatTheCopyRemoved) {
  auto start = session("i1");
  start.store.journal = {entry("e0"), entry("e1")};
  start.store.source_relocations = {entry("r0"), entry("r1")};
  open(start);
  std::latch started(1), release(1);
  Answer answer;
  session_work_for(assistant, workers, none, [&](Session& copy) -> Outcome {
    copy.store.journal.pop_back();
    copy.store.source_relocations.erase(copy.store.source_relocations.begin());
    started.count_down();
    release.wait();
    return json("undone");
  }, answer.reply());
  started.wait();
  assistant.begin_generation();
  {
    auto slot = assistant.session()->lock();
    (**slot)->store.journal.push_back(entry("e2"));
  }
  release.count_down();
  workers->join();
  (void)answer.text();
  const Session after = live();
  EXPECT_EQ(journal_ids(after), (std::vector<std::string>{"e0", "e2"}));
  std::vector<std::string> relocations;
  for (const auto& e : after.store.source_relocations) relocations.push_back(e.id);
  EXPECT_EQ(relocations, std::vector<std::string>{"r1"});
}

TEST_F(WorkTest, AStoppedCommitForgetsTheActivitysPermitsAndProjectUpload) {
  open(session("i1"));
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  std::latch stopped(1), release(1);
  Answer answer;
  session_work_for(assistant, workers, id("a"), [&](Session& copy) -> Outcome {
    copy.permits["mine"] = Permit{id("a")};
    copy.permits["other"] = Permit{id("b")};
    copy.permits["nobody"] = Permit{};
    copy.project_upload = "/home/u/project";
    copy.project_owner = id("a");
    copy.store.journal.push_back(entry("e2"));
    EXPECT_TRUE(assistant.cancel(id("a")));
    stopped.count_down();
    release.wait();
    return json("changed");
  }, answer.reply());
  stopped.wait();
  workers->tick();
  EXPECT_EQ(answer.text(), "assistant_stopped");
  release.count_down();
  workers->join();
  // Same opening and generation: the copy replaced the session, minus what
  // the stopped activity held.
  const Session after = live();
  EXPECT_EQ(journal_ids(after), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_FALSE(after.permits.contains("mine"));
  EXPECT_TRUE(after.permits.contains("other"));
  EXPECT_TRUE(after.permits.contains("nobody"));
  EXPECT_FALSE(after.project_upload.has_value());
  EXPECT_FALSE(after.project_owner.has_value());
}

TEST_F(WorkTest, DiskWorkStartsANewGenerationAndCarriesATicketOfNoActivity) {
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  const auto old = assistant.ticket_for(id("a"));
  Answer answer;
  disk_work(assistant, workers, [&](const Ticket& ticket) -> Outcome {
    EXPECT_FALSE(ticket.activity().has_value());
    EXPECT_EQ(ticket.issued(), assistant.generation());
    return json("opened");
  }, answer.reply());
  EXPECT_EQ(answer.text(), "\"opened\"");
  EXPECT_TRUE(old->stopped());
  EXPECT_FALSE(assistant.busy());
  workers->join();
  EXPECT_FALSE(assistant.disk_busy());
}

TEST_F(WorkTest, CancellableGivesTheFirstToFinish) {
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  auto ticket = assistant.ticket_for(id("a"));
  ASSERT_TRUE(ticket);
  Answer quick;
  cancellable(workers, *ticket, [] { return Outcome(json(7)); }, quick.reply());
  EXPECT_EQ(quick.text(), "7");
  workers->join();
  // The watcher is dropped once the work finished: its next look ends it.
  workers->tick();
  workers->tick();

  std::latch release(1);
  Answer slow;
  cancellable(workers, *ticket, [&] {
    release.wait();
    return Outcome(json(8));
  }, slow.reply());
  ASSERT_TRUE(assistant.cancel(id("a")));
  workers->tick();
  EXPECT_EQ(slow.text(), "assistant_stopped");
  release.count_down();
  workers->join();
  // An already stopped ticket answers at once, before any tick.
  Answer at_once;
  cancellable(workers, *ticket, [] { return Outcome(json(9)); }, at_once.reply());
  workers->join();
  EXPECT_EQ(at_once.text(), "assistant_stopped");
}

// The shapes on the real run time: a stop answers while the body is held.
TEST(WorkOnTheRunTime, AStopAnswersBeforeTheBodyEnds) {
  auto runtime = velun_shell::Runtime::start(2, 2);
  Assistant assistant{std::make_shared<content::SharedPolicies>()};
  install(assistant, session("i1"));
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  std::latch started(1), release(1);
  Answer answer;
  session_work_for(assistant, runtime_workers(*runtime), id("a"), [&](Session&) -> Outcome {
    started.count_down();
    release.wait();
    return json("late");
  }, answer.reply());
  started.wait();
  ASSERT_TRUE(assistant.cancel(id("a")));
  EXPECT_EQ(answer.text(), "assistant_stopped");
  EXPECT_TRUE(assistant.disk_busy());
  release.count_down();
  runtime->stop();
  EXPECT_FALSE(assistant.disk_busy());
}

}  // namespace
