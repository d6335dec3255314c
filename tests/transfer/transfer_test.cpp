// The transfer registry, progress reporting, the output writer, and the
// inspection and scanning of upload paths over a temporary folder tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"
#include "support/transfer_app.hpp"
#include "transfer/transfer.hpp"
#include "velun_platform/files.hpp"

namespace {

using namespace std::chrono_literals;
using velun_lib::transfer::ActiveTransfer;
using velun_lib::transfer::Transfers;
using velun_test::TempFolder;

// --- registry -----------------------------------------------------------------

TEST(TransferRegistry, AnIdCancelledBeforeItsStepFailsThatStepOnceOnly) {
  Transfers transfers;
  ASSERT_TRUE(transfers.cancel("t"));
  ASSERT_TRUE(transfers.cancel("t"));  // twice: still one pre-cancelled entry
  // A pre-cancelled entry is only a note for a later begin. No step holds it, so neither
  // is_running nor running counts it.
  EXPECT_EQ(transfers.is_running(), false);

  const auto refused = transfers.begin("t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "transfer_cancelled");
  // The refused begin registers nothing, so there is no guard to release and the count stays at
  // zero.
  EXPECT_EQ(transfers.running(), 0u);

  // The refusal consumed the entry: the next step under the id runs.
  auto step = transfers.begin("t");
  // Had the second cancel stacked another entry, this begin would be refused as well.
  ASSERT_TRUE(step);
  EXPECT_FALSE(step->token().stop_requested());
  EXPECT_EQ(transfers.is_running(), true);
}

// Shows that an id has at most one holder. The guard returned by begin owns the entry, and the
// inner scope decides when it is given back.
TEST(TransferRegistry, ASecondStepUnderARunningIdIsRefusedAndTheFirstKeepsItsEntry) {
  Transfers transfers;
  {
    auto first = transfers.begin("t");
    ASSERT_TRUE(first);
    const auto second = transfers.begin("t");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "transfer_active");

    // Cancelling a running step leaves its entry until its guard is released.
    ASSERT_TRUE(transfers.cancel("t"));
    // The stop arrives through the first guard's own token, so the refused begin in between did
    // not replace the entry or its stop source.
    EXPECT_TRUE(first->token().stop_requested());
    EXPECT_EQ(transfers.is_running(), true);
    EXPECT_EQ(transfers.running(), 1u);
    // A cancelled step that still holds its entry makes the id answer transfer_active, not
    // transfer_cancelled. Cancelling does not free the id for a new step.
    EXPECT_EQ(transfers.begin("t").error(), "transfer_active");
  }
  // The guard went out of scope at the brace above, and that alone removed the entry.
  EXPECT_EQ(transfers.running(), 0u);
  EXPECT_EQ(transfers.is_running(), false);
  // The released id is free again, not left cancelled.
  auto again = transfers.begin("t");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->token().stop_requested());
}

TEST(TransferRegistry, ClosingRefusesNewStepsButStillRecordsCancels) {
  Transfers transfers;
  auto before = transfers.begin("early");
  ASSERT_TRUE(before);
  // Closing comes before cancel_all. In the other order a step could register between the two
  // calls and keep a token that nobody stops.
  transfers.set_closing();
  ASSERT_TRUE(transfers.cancel_all());
  EXPECT_TRUE(before->token().stop_requested());
  EXPECT_EQ(transfers.running(), 1u);  // cancel_all removes nothing

  // No one cancelled "fresh", so this refusal comes from closing alone, though it carries the same
  // error text as a cancelled id.
  EXPECT_EQ(transfers.begin("fresh").error(), "transfer_cancelled");
  // The one entry is still "early", held by its guard. A step refused while closing leaves nothing
  // behind.
  EXPECT_EQ(transfers.running(), 1u);
  ASSERT_TRUE(transfers.cancel("later"));
  EXPECT_EQ(transfers.begin("later").error(), "transfer_cancelled");
}

TEST(TransferRegistry, CancelAllReachesPreCancelledAndRunningEntries) {
  Transfers transfers;
  auto a = transfers.begin("a");
  auto b = transfers.begin("b");
  ASSERT_TRUE(a && b);
  // Both entries belong to running steps. One call must stop both tokens, and both stay counted
  // while their guards a and b live.
  ASSERT_TRUE(transfers.cancel_all());
  EXPECT_TRUE(a->token().stop_requested());
  EXPECT_TRUE(b->token().stop_requested());
  EXPECT_EQ(transfers.running(), 2u);
}

// The quit flow sets closing, then cancels everything: no step may register
// in between and escape the cancellation.
TEST(TransferRegistry, NoStepEscapesTheQuitFlow) {
  Transfers transfers;
  // Holds the threads back until all four exist, so that they register at the same time.
  std::atomic<bool> go{false};
  // Each thread appends only to its own inner vector, and the outer one keeps its size, so no lock
  // is needed. The main thread reads them after the join.
  std::vector<std::vector<ActiveTransfer>> held(4);
  std::vector<std::thread> threads;
  // The quit comes while every thread is registering steps.
  std::latch registering(4);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes t while earlier threads are
    // still running.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // The loop has no limit of its own. It ends when begin refuses, which set_closing guarantees
      // sooner or later.
      for (int i = 0;; ++i) {
        // Ids such as "2-0" and "2-1" are unique across threads, so transfer_active cannot occur
        // and transfer_cancelled is the one refusal expected.
        auto step = transfers.begin(std::to_string(t) + "-" + std::to_string(i));
        if (!step) {
          EXPECT_EQ(step.error(), "transfer_cancelled");
          // Counted down on a refused first step too, or the wait in the main thread would hang.
          if (i == 0) registering.count_down();
          return;
        }
        // Keeping the guard keeps the entry registered. If it were dropped here, the final count
        // would miss the step.
        held[t].push_back(std::move(*step));
        if (i == 0) registering.count_down();
      }
    });
  }
  go = true;
  registering.wait();
  // A step registered before this call is in the registry when cancel_all runs, and one that comes
  // after it is refused. Either way no live token remains.
  transfers.set_closing();
  ASSERT_TRUE(transfers.cancel_all());
  for (auto& thread : threads) thread.join();
  std::size_t count = 0;
  for (const auto& steps : held) {
    for (const auto& step : steps) {
      EXPECT_TRUE(step.token().stop_requested()) << step.id();
      ++count;
    }
  }
  // The registry holds exactly the steps whose guards were handed out, so no refused begin left an
  // entry.
  EXPECT_EQ(transfers.running(), count);
  held.clear();
  EXPECT_EQ(transfers.running(), 0u);
}

// Waits for the token at most 20 s; true when it was cancelled.
bool await_cancel(std::stop_token token) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate is constantly false, so the wait ends on a stop request or after the 20 s. Its
  // result says nothing then, and the comma drops it in favour of the token's state.
  return cv.wait_for(lock, token, 20s, [] { return false; }), token.stop_requested();
}

TEST(TransferRegistry, RunLinksAStoppedActivityToTheStep) {
  velun_test::EventApp app;
  Transfers transfers;
  velun_lib::assistant::Assistant assistant{velun_lib::assistant::content::SharedPolicies::shared()};
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  // The ticket is taken while the activity is still active, before the stopper thread starts. It
  // is what ties the transfer to the activity.
  const auto ticket = assistant.ticket_for("run");
  ASSERT_TRUE(ticket);
  std::atomic<bool> started{false};
  std::thread stopper([&] {
    while (!started.load()) std::this_thread::yield();
    // Cancels the activity, not the transfer id "t". The work's token can therefore only stop
    // through the link that run sets up from the ticket.
    EXPECT_TRUE(assistant.cancel("run"));
  });
  const auto result = transfers.run(app.runtime(), "t", *ticket,
                                    [&](std::stop_token token) -> std::expected<int, std::string> {
                                      // Set from inside the work, so the activity is cancelled
                                      // while the step is running and not before it registers.
                                      started = true;
                                      if (await_cancel(token)) return std::unexpected(std::string("transfer_cancelled"));
                                      // Reached when no cancel came within the wait. A missing
                                      // link then shows as a wrong result and not as a test that
                                      // hangs.
                                      return 1;
                                    });
  stopper.join();
  EXPECT_EQ(result, std::unexpected(std::string("transfer_cancelled")));
  EXPECT_EQ(transfers.running(), 0u);
}

TEST(TransferRegistry, RunWithoutATicketHandsTheWorkItsResultAndReleases) {
  velun_test::EventApp app;
  Transfers transfers;
  bool ran = false;
  const auto work = [&](std::stop_token) -> std::expected<int, std::string> {
    ran = true;
    // Checked inside the work: run registers the id before it calls the work, and releases it
    // before it returns.
    EXPECT_EQ(transfers.running(), 1u);
    return 7;
  };
  EXPECT_EQ(transfers.run(app.runtime(), "t", std::nullopt, work), 7);
  EXPECT_EQ(transfers.running(), 0u);

  ran = false;
  ASSERT_TRUE(transfers.cancel("u"));
  EXPECT_EQ(transfers.run(app.runtime(), "u", std::nullopt, work), std::unexpected(std::string("transfer_cancelled")));
  // The flag was reset above, so this proves that a pre-cancelled id is refused without calling
  // the work at all.
  EXPECT_FALSE(ran);
}

TEST(TransferWork, CountsAsBusyWhileAnyIdIsPresent) {
  velun_lib::transfer::TransferWork work;
  EXPECT_FALSE(work.is_running());
  // Passing false removes an id and true adds it. Removing one that was never added is accepted
  // and changes nothing.
  ASSERT_TRUE(velun_lib::transfer::transfer_work(work, "never-added", false));
  ASSERT_TRUE(velun_lib::transfer::transfer_work(work, "a", true));
  ASSERT_TRUE(velun_lib::transfer::transfer_work(work, "b", true));
  ASSERT_TRUE(velun_lib::transfer::transfer_work(work, "a", false));
  // Removing "a" leaves "b" present, so the work still counts as busy until the last id goes.
  EXPECT_TRUE(work.is_running());
  ASSERT_TRUE(velun_lib::transfer::transfer_work(work, "b", false));
  EXPECT_FALSE(work.is_running());
}

// --- progress ---------------------------------------------------------------

struct ManualClock {
  // Starts at the real time but moves only when a test adds to it, which makes the time limits
  // below exact and free of sleeps.
  std::chrono::steady_clock::time_point now{std::chrono::steady_clock::now()};
  velun_lib::transfer::Reporter::Clock function() {
    // Captures this, so the reporter sees later changes to now. The clock must stay in place and
    // outlive each reporter that uses the function.
    return [this] { return now; };
  }
};

TEST(TransferProgress, EmitsAtMostOncePer100Milliseconds) {
  velun_test::EventApp app;
  ManualClock clock;
  auto reporter = velun_lib::transfer::Reporter::for_tests(&app, "t1", {.now = clock.function()});
  struct Step {
    std::chrono::milliseconds advance;
    std::uint64_t done;
    bool sent;
  };
  // Counted from creation, the emits fall at 50, 99, 100, 150, 200 and 700 ms. Those at 100, 200
  // and 700 are sent, each at least 100 ms after the one before.
  const Step steps[] = {
      {50ms, 1, false},   // creation counts as an emit
      {49ms, 2, false},   // 99 ms after creation
      {1ms, 3, true},     // 100 ms
      {50ms, 4, false},   // 50 ms after the last emit
      {50ms, 5, true},    // 100 ms after it: the later figures go out
      {500ms, 6, true},
  };
  std::size_t expected = 0;
  for (const auto& step : steps) {
    clock.now += step.advance;
    reporter.emit(step.done, 10);
    if (step.sent) ++expected;
    ASSERT_EQ(app.events().size(), expected) << "at done " << step.done;
    if (step.sent) {
      // The event carries the figures of the emit that sent it. Skipped figures are not queued:
      // after done 4 is held back, the next event says 5.
      EXPECT_EQ(app.events().back(), R"(transfer://progress {"transferId":"t1","sentBytes":)" +
                                         std::to_string(step.done) + R"(,"totalBytes":10})");
    }
  }
}

TEST(TransferProgress, AFailedEmitSilencesTheReporter) {
  velun_test::EventApp app;
  ManualClock clock;
  auto reporter = velun_lib::transfer::Reporter::for_tests(&app, "t", {.now = clock.function()});
  app.fail_emits = true;
  clock.now += 100ms;
  reporter.emit(1, 2);
  EXPECT_EQ(app.attempts(), 1);
  app.fail_emits = false;
  clock.now += 1s;
  reporter.emit(2, 2);
  // A full second is far beyond the 100 ms limit, so the missing second attempt is due to the
  // earlier failure and not to the throttle.
  EXPECT_EQ(app.attempts(), 1);
  EXPECT_TRUE(app.events().empty());

  // Without an application nothing is sent and nothing fails.
  auto silent = velun_lib::transfer::Reporter::for_tests(nullptr, "t", {.now = clock.function()});
  clock.now += 1s;
  silent.emit(1, 1);
}

TEST(TransferProgress, DefaultsOfANewReporter) {
  const velun_lib::transfer::Reporter reporter(nullptr, "t");
  EXPECT_EQ(reporter.stall(), 120s);
  EXPECT_EQ(reporter.retry_base(), 1s);
  EXPECT_FALSE(reporter.expected_size || reporter.identity || reporter.file);
}

// A write after cancellation writes nothing, also in the middle of a buffer
// whose first part was already written.
TEST(CryptoWriter, StopsBetweenTheWritesOfOneBuffer) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  velun_platform::files::Fd reader(fds[0]), writer(fds[1]);
  // The kernel rounds the size up to whole pages and returns what it set, hence the comparison
  // with at least 4096 and the separate query below.
  ASSERT_GE(::fcntl(writer.get(), F_SETPIPE_SZ, 4096), 4096);
  const int capacity = ::fcntl(writer.get(), F_GETPIPE_SZ);
  // Nobody reads during the write, so a blocking pipe would hang for good if the writer went on
  // after the first part.
  ASSERT_EQ(::fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0);

  velun_test::EventApp app;
  std::stop_source token;
  ManualClock clock;
  // Stays false while the reporter and the sink are built, so that looking at the clock then does
  // not cancel too early.
  bool armed = false;
  // The reporter looks at its clock after each write: cancel there.
  auto reporter = velun_lib::transfer::Reporter::for_tests(&app, "t", {.now = [&] {
                                                               if (armed) token.request_stop();
                                                               return clock.now;
                                                             }});
  velun_lib::transfer::CryptoWriter sink(std::move(reporter), writer, token.get_token(), 1'000'000);
  // Moves past the 100 ms limit, so the first write after this sends its progress event.
  clock.now += 1s;
  armed = true;

  // Twice the pipe's capacity: with 4096 the buffer has 8192 bytes, the first write fills the pipe
  // with 4096, and the cancel falls before the other half.
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(capacity) * 2, 0x5a);
  const auto result = sink.write_all(bytes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "transfer_cancelled");
  // A cancellation carries no system error code. Had the writer tried the full pipe once more, the
  // error would be EAGAIN with its code.
  EXPECT_FALSE(result.error().code);
  // Bytes that went out before the cancel still count, although write_all as a whole failed.
  EXPECT_EQ(sink.written(), static_cast<std::uint64_t>(capacity));
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0], R"(transfer://progress {"transferId":"t","sentBytes":)" + std::to_string(capacity) +
                                 R"(,"totalBytes":1000000})");

  // Only the first part reached the pipe.
  std::vector<std::uint8_t> got(bytes.size());
  EXPECT_EQ(::read(reader.get(), got.data(), got.size()), capacity);
  EXPECT_EQ(sink.write(bytes).error().text, "transfer_cancelled");
  ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);
  // The pipe was emptied above and its write end is still open, so -1 means that the refused write
  // added nothing. Zero would mean end of file.
  EXPECT_EQ(::read(reader.get(), got.data(), got.size()), -1);
}

TEST(CryptoWriter, PassesFileErrorsOnUnchanged) {
  velun_test::EventApp app;
  std::stop_source token;
  auto read_only = velun_platform::files::open_file(std::filesystem::path("/dev/null"));
  ASSERT_TRUE(read_only) << read_only.error().text;
  velun_lib::transfer::CryptoWriter sink(velun_lib::transfer::Reporter(&app, "t"), *read_only, token.get_token(), 1);
  const std::uint8_t byte = 1;
  const auto result = sink.write_all(std::span(&byte, 1));
  ASSERT_FALSE(result);
  // The descriptor is open for reading only, so the system refuses the write with EBADF. The code
  // must come through as it is, not turned into a cancellation text.
  EXPECT_EQ(result.error().code, std::error_code(EBADF, std::system_category()));
  EXPECT_EQ(sink.written(), 0u);
}

// --- inspecting and scanning paths -------------------------------------------

TEST(PathName, IsTheLastComponentOrTheWholePath) {
  // Trailing separators and a final "." are dropped, so "a/b/." gives "b". A path that ends in
  // ".." or has no component left gives no name.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/a/b.txt", "b.txt"}, {"a/b/", "b"}, {"a/b/.", "b"}, {"b", "b"}, {"/", std::nullopt},
      {"", std::nullopt},    {".", std::nullopt}, {"a/..", std::nullopt}, {"..", std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(velun_lib::transfer::path_name(path), name) << path;
}

// Takes the size from lstat because a folder's size depends on the file system and cannot be
// written into the expected values.
std::uint64_t status_size(const std::filesystem::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return static_cast<std::uint64_t>(status.st_size);
}

TEST(StatPaths, ClassifiesEachPathInOrder) {
  TempFolder tree;
  const auto file = tree.file("a.txt", "hello");
  const auto folder = tree.folder("dir");
  const auto ds_store = tree.file("dir/.DS_Store", "x");
  // The upper-case extension checks that packages are recognised regardless of case.
  const auto app = tree.folder("Tool.APP");
  std::filesystem::create_directory_symlink(folder, tree / "folder-link");
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::string name;
    std::uint64_t size;
    bool is_dir;
    std::optional<std::string> error;
  };
  // Refused entries report size 0 and is_dir false, even for a package that is a folder. The path
  // is echoed as given, while the name loses its trailing separators; "/" has no last component
  // and serves as its own name.
  const Case cases[] = {
      {file.string(), "a.txt", 5, false, std::nullopt},
      {folder.string() + "/", "dir", status_size(folder), true, std::nullopt},
      {(tree / "folder-link").string(), "folder-link", 0, false, "symlink_upload"},
      // A trailing separator never makes a link or a package pass.
      {(tree / "folder-link").string() + "/", "folder-link", 0, false, "symlink_upload"},
      {(tree / "folder-link").string() + "//", "folder-link", 0, false, "symlink_upload"},
      {app.string(), "Tool.APP", 0, false, "macos_package"},
      {app.string() + "/", "Tool.APP", 0, false, "macos_package"},
      {(tree / "pipe").string(), "pipe", 0, false, "unsupported_file_type"},
      {(tree / "missing").string(), "missing", 0, false, "file_io"},
      {"/", "/", status_size("/"), true, std::nullopt},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    paths.push_back(c.path);
    // Put in the middle, so that ten replies for eleven paths line up with the cases only if the
    // dropped path leaves no gap.
    if (paths.size() == 2) paths.push_back(ds_store.string());  // dropped from the reply
  }
  const auto infos = velun_lib::transfer::stat_paths(paths);
  ASSERT_EQ(infos.size(), std::size(cases));
  for (std::size_t i = 0; i < infos.size(); ++i) {
    EXPECT_EQ(infos[i].path, cases[i].path);
    EXPECT_EQ(infos[i].name, cases[i].name) << cases[i].path;
    EXPECT_EQ(infos[i].size, cases[i].size) << cases[i].path;
    EXPECT_EQ(infos[i].is_dir, cases[i].is_dir) << cases[i].path;
    EXPECT_EQ(infos[i].error, cases[i].error) << cases[i].path;
  }
  // One accepted and one refused entry: the "error" key is left out when there is no error, not
  // written as null.
  EXPECT_EQ(velun_lib::transfer::to_json({infos[0], infos[2]}),
            R"([{"path":")" + file.string() + R"(","name":"a.txt","size":5,"isDir":false},)" + R"({"path":")" +
                (tree / "folder-link").string() + R"(","name":"folder-link","size":0,"isDir":false,)" +
                R"("error":"symlink_upload"}])");
}

// Makes the comparison independent of the order of issues. A set also hides duplicates, so a
// caller that cares must compare the count separately.
std::set<std::pair<std::string, std::string>> issue_set(const velun_lib::transfer::DirectoryScan& scan) {
  std::set<std::pair<std::string, std::string>> issues;
  for (const auto& issue : scan.issues) issues.emplace(issue.path, issue.error);
  return issues;
}

using Segments = std::vector<std::string>;

TEST(ScanDirectory, ListsFilesAndFoldersInByteOrderAndRefusedEntriesAsIssues) {
  TempFolder tree;
  const auto root = tree.folder("top");
  tree.file("top/b.txt", "bb");
  tree.file("top/B.txt", "B");
  tree.file("top/a/c.txt", "ccc");
  tree.file("top/a/deeper/d.txt", "");
  tree.file("top/.hidden", "h");
  tree.file("top/.DS_Store", "x");
  tree.file("top/a/.DS_Store", "x");
  tree.folder("top/empty");
  // The file inside must show up nowhere: a package is reported once and not entered.
  tree.file("top/Lib.photoslibrary/inside.txt", "no");
  // Points at a folder that is scanned anyway, so following the link would list c.txt a second
  // time.
  std::filesystem::create_directory_symlink(tree / "top/a", tree / "top/link");
  ASSERT_EQ(::mkfifo((tree / "top/pipe").c_str(), 0600), 0);
  // The byte 0xff can never occur in UTF-8, so this name cannot be passed on as text.
  tree.file("top/bad\xff", "x");

  const auto scan = velun_lib::transfer::scan_directory(root);
  std::vector<std::pair<Segments, std::uint64_t>> files;
  for (const auto& file : scan.files) {
    std::filesystem::path joined = root;
    for (const auto& segment : file.segments) joined /= segment;
    EXPECT_EQ(file.path, joined.string());
    files.emplace_back(file.segments, file.size);
  }
  // The order follows byte values: "." is 0x2E, "B" 0x42, "a" 0x61 and "b" 0x62, so "B.txt" comes
  // before the folder "a" and "b.txt" after it.
  const std::vector<std::pair<Segments, std::uint64_t>> expected_files = {
      {{".hidden"}, 1}, {{"B.txt"}, 1}, {{"a", "c.txt"}, 3}, {{"a", "deeper", "d.txt"}, 0}, {{"b.txt"}, 2},
  };
  EXPECT_EQ(files, expected_files);
  // Empty folders are listed too. The scanned root is not, and neither are the link and the
  // package.
  EXPECT_EQ(scan.folders, (std::vector<Segments>{{"a"}, {"a", "deeper"}, {"empty"}}));
  // In the issue's path the invalid byte is replaced by U+FFFD, the three bytes EF BF BD. The
  // .DS_Store files appear neither here nor among the files.
  const std::set<std::pair<std::string, std::string>> expected_issues = {
      {(root / "Lib.photoslibrary").string(), "macos_package"},
      {(root / "link").string(), "symlink_upload"},
      {(root / "pipe").string(), "unsupported_file_type"},
      {(root / "bad").string() + "\xEF\xBF\xBD", "invalid_file_name"},
  };
  EXPECT_EQ(issue_set(scan), expected_issues);
  EXPECT_EQ(scan.issues.size(), expected_issues.size());
}

// Looks at the file system as an unprivileged user on this thread, so that
// permissions count also when the tests run as root.
class AsUnprivileged {
 public:
  // Only root switches. The call returns the previous id for the destructor, and -1 marks that
  // there is nothing to restore. The id belongs to the calling thread alone, so the scan must run
  // on that thread.
  AsUnprivileged() : previous_(::geteuid() == 0 ? ::setfsuid(65534) : -1) {}
  ~AsUnprivileged() {
    if (previous_ >= 0) ::setfsuid(static_cast<uid_t>(previous_));
  }

 private:
  int previous_;
};

TEST(ScanDirectory, AnUnreadableSubfolderCostsOnlyItself) {
  TempFolder tree;
  const auto root = tree.folder("top");
  tree.file("top/locked/secret.txt", "s");
  tree.file("top/open/seen.txt", "ok");
  std::filesystem::permissions(root / "locked", std::filesystem::perms::none);

  velun_lib::transfer::DirectoryScan scan;
  {
    // The scope ends right after the scan, so the checks and the removal of the tree run with the
    // original rights again.
    AsUnprivileged unprivileged;
    scan = velun_lib::transfer::scan_directory(root);
  }
  ASSERT_EQ(scan.files.size(), 1u);
  EXPECT_EQ(scan.files[0].segments, (Segments{"open", "seen.txt"}));
  // The locked folder is still listed, because its name and type come from its parent. Only its
  // content is lost, and that is the one issue below.
  EXPECT_EQ(scan.folders, (std::vector<Segments>{{"locked"}, {"open"}}));
  EXPECT_EQ(issue_set(scan), (std::set<std::pair<std::string, std::string>>{{(root / "locked").string(), "file_io"}}));
}

TEST(ScanDirectory, APathThatIsNotAFolderGivesOneIssue) {
  TempFolder tree;
  const auto file = tree.file("plain.txt", "x");
  const auto folder = tree.folder("dir");
  std::filesystem::create_directory_symlink(folder, tree / "link");
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {file, "file_io"},
      {tree / "missing", "file_io"},
      {tree / "link", "symlink_upload"},
      {tree.folder("Show.key"), "macos_package"},
  };
  for (const auto& [path, code] : cases) {
    // With a trailing separator too: the link is not listed through.
    for (const auto& given : {path.string(), path.string() + "/"}) {
      const auto scan = velun_lib::transfer::scan_directory(given);
      EXPECT_TRUE(scan.files.empty() && scan.folders.empty()) << given;
      ASSERT_EQ(scan.issues.size(), 1u) << given;
      // The issue names the path without the trailing separator, whichever of the two forms was
      // given.
      EXPECT_EQ(scan.issues[0].path, path.string());
      EXPECT_EQ(scan.issues[0].error, code) << given;
    }
  }
}

TEST(ScanDirectory, JsonForm) {
  TempFolder tree;
  const auto root = tree.folder("top");
  tree.file("top/sub/f.txt", "abc");
  ASSERT_EQ(::mkfifo((root / "p").c_str(), 0600), 0);
  // Compares the whole text, so the order of the keys and the compact form are fixed along with
  // the values.
  EXPECT_EQ(velun_lib::transfer::to_json(velun_lib::transfer::scan_directory(root)),
            R"({"files":[{"path":")" + (root / "sub/f.txt").string() +
                R"(","segments":["sub","f.txt"],"size":3}],"folders":[["sub"]],"issues":[{"path":")" +
                (root / "p").string() + R"(","error":"unsupported_file_type"}]})");
  // An empty scan still writes its three arrays, so a reader can rely on the keys being there.
  EXPECT_EQ(velun_lib::transfer::to_json(velun_lib::transfer::DirectoryScan{}),
            R"({"files":[],"folders":[],"issues":[]})");
}

}  // namespace
