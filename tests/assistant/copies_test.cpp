// Fingerprints, copy records, their upkeep after moves and the
// protected-copy check, on temporary trees with a real open session.
//
// Bodies run on threads of their own; where a test needs two commands to
// overlap, a latch holds the first one's work, so every overlap is arranged.
#include "assistant/copies.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/opening.hpp"
#include "assistant/persistence.hpp"
#include "support/assistant_session.hpp"
#include "support/assistant_work.hpp"
#include "support/fake_app.hpp"
#include "support/kill_points.hpp"
#include "support/temp_folder.hpp"
#include "velun_platform/files.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velun_test::answer;
using velun_test::ThreadWorkers;

// The ids must be well-formed UUIDs, because tracking refuses other text with "invalid_request"
// before it looks at anything else.
constexpr const char* kA = "7a1d3c5e-0b2f-4e6a-9c8d-1f2e3a4b5c6d";
constexpr const char* kB = "8b2e4d6f-1c3a-4f7b-8d9e-2a3b4c5d6e7f";
constexpr const char* kC = "9c3f5e7a-2d4b-4a8c-9e0f-3b4c5d6e7f8a";
// The digest of a file without bytes. Elsewhere it serves as a digest of the right form that does
// not belong to the file at hand.
constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::optional<std::string> none;

// The answer of an asynchronous operation, waited for (bounded).
template <class T>
std::expected<T, std::string> settle(const std::function<void(Answered<T>)>& start) {
  // The callback shares ownership of the promise, so a reply that comes after the wait below has
  // given up still finds it alive.
  auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto future = promise->get_future();
  start([promise](std::expected<T, std::string> result) { promise->set_value(std::move(result)); });
  // A lost reply becomes an error text like the others, so the test fails on a readable comparison
  // and does not hang.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::unexpected("<no reply>");
  return future.get();
}

// Folds a result into one string, so success and error codes are checked with the same comparison.
// The success word must not be equal to an error code. Because the value itself is not read, this
// also works for void results.
template <class T>
std::string text(const std::expected<T, std::string>& result, const std::string& success) {
  return result ? success : result.error();
}

// Both modes change an existing file in place: the default replaces its contents, and
// std::ios::app adds to the end. The file stays the same object with a new stamp, which the tests
// on edited files depend on.
void write(const fs::path& path, const std::string& contents, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(path, std::ios::binary | mode) << contents;
}

// A file that cannot be read gives the same empty string as an empty file, so compare the result
// only with text that is not empty.
std::string read(const fs::path& path) {
  auto text = velun_platform::files::read_file(path);
  return text ? *text : std::string();
}

// Turns the asynchronous operations into blocking calls that answer with plain values or error
// codes. The work itself still runs on the workers, so a test that needs an overlap starts the
// operation directly and holds it with latches.
class Copies : public velun_test::AssistantSession {
 protected:
  // Edits the open session in place, without a save. The session lock is held while change runs,
  // so change must work only on the session it is given and not call helpers that take the lock
  // again.
  template <class F>
  void change_live(F change) {
    auto slot = assistant.session()->lock();
    ASSERT_TRUE(slot && **slot);
    change(***slot);
  }

  // The digest, or the error code; hashing counts the files it reads.
  std::string fingerprint(const fs::path& path, const std::optional<std::string>& activity = none) {
    auto found = settle<Fingerprint>([&](Answered<Fingerprint> done) {
      cached_fingerprint_with_for(assistant, workers, path.string(), activity, counting(), std::move(done));
    });
    return found ? found->sha256 : found.error();
  }
  // The real hashing with a counter in front. An answer from the cache does not come through here,
  // so an unchanged count proves that the file was not read. The function keeps a pointer to the
  // fixture, which must outlive the work.
  Hashing counting() {
    return [this](const fs::path& path, const Ticket& ticket) {
      ++reads;
      return fingerprint_ticket(path, ticket);
    };
  }
  // Confirms a digest for path and answers "ok" or the error code. It does not add to reads, since
  // record_copy is given no hashing function.
  std::string record(const fs::path& path, const std::string& sha256) {
    return text(settle<void>([&](Answered<void> done) {
                  record_copy(assistant, workers, path.string(), sha256, none, std::move(done));
                }),
                "ok");
  }
  // Answers "ok" or the error code. The file needs a fingerprint of its current stamp first,
  // otherwise the answer is "assistant_copy_required".
  std::string track(const std::string& file_id, const fs::path& path,
                    const std::optional<std::string>& activity = none) {
    return text(settle<void>([&](Answered<void> done) {
                  track_copy(assistant, workers, file_id, path.string(), content::Privacy::private_, activity,
                             std::move(done));
                }),
                "ok");
  }
  // Fingerprints, confirms and tracks path as the original of file_id.
  void tracked(const std::string& file_id, const fs::path& path) {
    // The order counts: tracking relies on the fingerprint taken here. The length check tells a
    // digest of 64 hex digits from an error code. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    const auto digest = fingerprint(path);
    ASSERT_EQ(digest.size(), 64u) << digest;
    ASSERT_EQ(record(path, digest), "ok");
    ASSERT_EQ(track(file_id, path), "ok");
  }
  // Runs the check with a clock fixed at now, in milliseconds, so a test can step through the
  // protection window without waiting.
  std::expected<std::vector<CopyRecord>, std::string> check(std::uint64_t now,
                                                            const std::optional<std::string>& activity = none) {
    return settle<std::vector<CopyRecord>>([&](Answered<std::vector<CopyRecord>> done) {
      protected_copies(
          assistant, workers, activity, [now] { return now; }, std::move(done));
    });
  }
  // Looks in the open session only. Tests pair it with stored_record, which tells what reached the
  // disk, because the two can differ after a failed save.
  std::optional<CopyRecord> live_record(const std::string& file_id) {
    for (const auto& record : live().store.copy_journal)
      if (record.file_id == file_id) return record;
    return std::nullopt;
  }

  // Atomic because the hashing runs on worker threads while the test reads the count.
  std::atomic<int> reads{0};
};

// --- fingerprints ----------------------------------------------------------------

TEST_F(Copies, AnUnchangedFileIsReadOnceAndAnEmptyOneHasTheDigestOfNothing) {
  const auto file = temp.file("home/Docs/a.txt", "hello");
  const auto first = fingerprint(file);
  EXPECT_EQ(first, persistence::sha256_hex("hello"));
  EXPECT_EQ(fingerprint(file), first);
  // The second call was answered from the cache, so the count is still one.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(fingerprint(temp.file("home/Docs/empty")), kEmptySha);
  // A change is a new stamp: the file is read again.
  write(file, "hello, again");
  EXPECT_EQ(fingerprint(file), persistence::sha256_hex("hello, again"));
  // Three reads: the first contents, the empty file, and the first file again after its change.
  EXPECT_EQ(reads, 3);
  EXPECT_FALSE(assistant.disk_busy());
}

TEST_F(Copies, AWriteDuringTheReadIsAChangeAndNothingIsCached) {
  // Three buffers long, so that a write made after the first one falls in the middle of the read,
  // with two buffers still to come.
  const auto file = temp.file("home/Docs/big.bin", std::string(3 * kFingerprintBuffer, 'x'));
  Hashing writing = [&](const fs::path& path, const Ticket& ticket) {
    ++reads;
    return fingerprint_ticket(path, ticket, [&](std::uint64_t total) {
      // The total equals one buffer exactly once, so the file grows by a single "more" during this
      // read.
      if (total == kFingerprintBuffer) write(path, "more", std::ios::app);
    });
  };
  auto changed = settle<Fingerprint>([&](Answered<Fingerprint> done) {
    cached_fingerprint_with_for(assistant, workers, file.string(), none, writing, std::move(done));
  });
  EXPECT_EQ(text(changed, "digest"), "assistant_file_changed");
  // A digest of mixed old and new bytes must not be kept, or a later call could be answered with
  // it.
  EXPECT_TRUE(live().fingerprints.empty());

  // A change after the digest, before the last stamp, is refused the same way.
  Hashing after = [&](const fs::path& path, const Ticket& ticket) {
    // The digest is complete and correct for the old contents. Only a stamp taken after the
    // hashing can show that the file has changed since.
    auto digest = fingerprint_ticket(path, ticket);
    write(path, "later", std::ios::app);
    return digest;
  };
  changed = settle<Fingerprint>([&](Answered<Fingerprint> done) {
    cached_fingerprint_with_for(assistant, workers, file.string(), none, after, std::move(done));
  });
  EXPECT_EQ(text(changed, "digest"), "assistant_file_changed");
  EXPECT_TRUE(live().fingerprints.empty());
  // Both appended words are there, since the refused calls did write to the file. With no change
  // during this read the digest is accepted.
  EXPECT_EQ(fingerprint(file), persistence::sha256_hex(std::string(3 * kFingerprintBuffer, 'x') + "morelater"));
}

TEST_F(Copies, TheCacheIsEmptiedWholeWhenANewFileWouldPassItsLimit) {
  const auto early = temp.file("home/Docs/early.txt", "early");
  ASSERT_EQ(fingerprint(early).size(), 64u);
  change_live([](Session& session) {
    // Starts at the current size, which is one after the early file, so the made-up entries bring
    // the cache to exactly its limit. Each has a stamp of its own, because equal keys would fall
    // together and leave the cache short.
    for (std::size_t i = session.fingerprints.size(); i < kFingerprintCacheLimit; ++i)
      session.fingerprints[Stamp{i, "1", "0:" + std::to_string(i)}] = kEmptySha;
  });
  ASSERT_EQ(live().fingerprints.size(), kFingerprintCacheLimit);
  // A file already cached adds nothing and empties nothing.
  EXPECT_EQ(fingerprint(early), persistence::sha256_hex("early"));
  EXPECT_EQ(live().fingerprints.size(), kFingerprintCacheLimit);
  // Still one read, so the full cache itself gave the answer.
  EXPECT_EQ(reads, 1);
  // The next new file empties it: the early file is read again.
  ASSERT_EQ(fingerprint(temp.file("home/Docs/new.txt", "new")).size(), 64u);
  // Only the new file is left: the cache was cleared first and the new entry added after that.
  EXPECT_EQ(live().fingerprints.size(), 1u);
  EXPECT_EQ(fingerprint(early), persistence::sha256_hex("early"));
  // The reads are early, new, and early once more.
  EXPECT_EQ(reads, 3);
}

TEST_F(Copies, OnlyRegularFilesInsideTheRootsAreFingerprinted) {
  temp.folder("home/Docs/folder");
  // A folder too, although it has the name of a package. It is refused like the plain folder.
  temp.file("home/Docs/Bundle.app/Contents/Info.plist", "p");
  fs::create_symlink(temp.file("home/Docs/target.txt", "t"), docs / "link.txt");
  for (const char* name : {"folder", "Bundle.app", "link.txt"}) {
    SCOPED_TRACE(name);
    // The link is refused even though its target is a regular file inside the root: the path
    // itself must be the file.
    EXPECT_EQ(fingerprint(docs / name), "assistant_path_denied");
  }
  EXPECT_EQ(fingerprint(temp.file("home/outside.txt", "o")), "assistant_path_denied");
  // A path inside the root with nothing there is a read error, not a denied path.
  EXPECT_EQ(fingerprint(docs / "missing.txt"), "file_io");
  EXPECT_FALSE(assistant.disk_busy());
}

// --- the frames, with real commands -----------------------------------------------------

TEST_F(Copies, OneDiskWorkAtATimeAndTheClaimIsFreeAfterAFailureOrAStop) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  // reading tells the test that the worker is inside the read and holds the disk claim. release
  // keeps it there until the test lets go.
  std::latch reading(1), release(1);
  Hashing held = [&](const fs::path& path, const Ticket& ticket) {
    reading.count_down();
    release.wait();
    return fingerprint_ticket(path, ticket);
  };
  auto first = std::make_shared<std::promise<std::string>>();
  cached_fingerprint_with_for(assistant, workers, file.string(), "run", held,
                              [first](auto found) { first->set_value(found ? found->sha256 : found.error()); });
  reading.wait();
  // The held work belongs to "run" and this call to no activity, yet it is refused: the claim is
  // one for the whole assistant. The calls are refused at once and do not queue.
  EXPECT_EQ(fingerprint(file), "assistant_disk_busy");
  EXPECT_EQ(record(file, kEmptySha), "assistant_disk_busy");
  // The file has no fingerprint yet, so "assistant_copy_required" would also be true. The busy
  // answer shows that the claim is tested first.
  EXPECT_EQ(track(kA, file), "assistant_disk_busy");
  EXPECT_EQ(text(check(0), "[]"), "assistant_disk_busy");

  // The activity stops while its read is held: the hashing ends at its next
  // ticket check, the work fails, the claim is released.
  ASSERT_TRUE(assistant.cancel("run"));
  release.count_down();
  EXPECT_EQ(first->get_future().get(), "assistant_stopped");
  // The reply may come before the worker has let go of its claim, so the threads are joined before
  // the claim is looked at.
  workers->join();
  EXPECT_FALSE(assistant.disk_busy());
  // A stopped activity stays stopped: new work under the same name is refused, while the call
  // without an activity below succeeds.
  EXPECT_EQ(fingerprint(file, "run"), "assistant_stopped");
  // A failure releases it too.
  EXPECT_EQ(fingerprint(docs / "missing"), "file_io");
  EXPECT_FALSE(assistant.disk_busy());
  EXPECT_EQ(fingerprint(file), persistence::sha256_hex("a"));
}

TEST(CopiesOnTheRunTime, AStopIsAnsweredWithin50MsWhileTheReadIsHeld) {
  velun_test::TempFolder temp;
  // The path is made canonical because a temporary folder may itself be reached through a link,
  // and the root should name the real place.
  const fs::path root = fs::canonical(temp.folder("root"));
  const auto file = temp.file("root/a.txt", "a");
  auto runtime = velun_shell::Runtime::start(2, 2);
  Assistant assistant{std::make_shared<content::SharedPolicies>()};
  {
    Session session;
    session.instance = "i1";
    session.store_path = temp / "data/u.json";
    session.store.roots = {root};
    **assistant.session()->lock() = std::move(session);
  }
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  std::latch reading(1), release(1);
  auto reply = std::make_shared<std::promise<std::string>>();
  auto replied = reply->get_future();
  cached_fingerprint_with_for(
      assistant, runtime_workers(*runtime), file.string(), "run",
      [&](const fs::path& path, const Ticket& ticket) {
        reading.count_down();
        release.wait();
        return fingerprint_ticket(path, ticket);
      },
      [reply](auto found) { reply->set_value(found ? found->sha256 : found.error()); });
  reading.wait();
  // Taken before the cancel, so the time spent in the cancel call counts towards the limit as
  // well.
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(assistant.cancel("run"));
  // The wait is far longer than the limit tested below. A slow stop then fails on the measured
  // time, and a missing one fails here without hanging.
  ASSERT_EQ(replied.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto waited = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_EQ(replied.get(), "assistant_stopped");
  EXPECT_LT(waited, std::chrono::milliseconds(50));
  // The stop has been answered, but the worker still sits in the read. The claim stays taken until
  // that work really ends, so no second work can start beside it.
  EXPECT_TRUE(assistant.disk_busy());
  // Let the read go before the runtime stops. The worker uses the latches by reference, so it must
  // be done with them before the test returns.
  release.count_down();
  runtime->stop();
  EXPECT_FALSE(assistant.disk_busy());
}

// --- copy records ---------------------------------------------------------------------

TEST_F(Copies, RecordingConfirmsTheExactDigest) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  const auto digest = fingerprint(file);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The same value in capitals is refused: the digests are compared as text.
  EXPECT_EQ(record(file, upper), "assistant_file_changed");
  EXPECT_EQ(record(file, persistence::sha256_hex("b")), "assistant_file_changed");
  EXPECT_EQ(record(file, digest), "ok");
  EXPECT_EQ(reads, 1);
}

TEST_F(Copies, TrackingNeedsAFingerprintOfTheCurrentStamp) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  EXPECT_EQ(track(kA, file), "assistant_copy_required");
  ASSERT_EQ(fingerprint(file).size(), 64u);
  write(file, "changed since");
  // There is a fingerprint, but it belongs to the stamp from before the write, so it does not
  // count for the present file.
  EXPECT_EQ(track(kA, file), "assistant_copy_required");
  // The refusal left no trace, neither in the open session nor on disk.
  EXPECT_TRUE(live().store.copy_journal.empty());
  EXPECT_FALSE(stored_record(kA));
}

TEST_F(Copies, TrackingWritesOneRecordPerFileIdAndTheContentSource) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  const auto other = temp.file("home/Docs/b.txt", "b");
  tracked(kA, other);
  tracked(kA, file);  // the same id again: the newer record only
  tracked(kB, file);  // another id for the same path: both
  const auto journal = live().store.copy_journal;
  // Three calls leave two records: the one of kA for b.txt was replaced by the one for a.txt, and
  // kB has its own.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].file_id, kA);
  EXPECT_EQ(journal[0].path, file.native());
  EXPECT_EQ(journal[0].name, "a.txt");
  EXPECT_EQ(journal[0].original, *stamp(file));
  EXPECT_EQ(journal[1].file_id, kB);
  EXPECT_EQ(stored_record(kA), journal[0]);
  // The tracked copies are kept by path, apart from the fingerprint cache, and hold the stamp
  // together with its digest.
  EXPECT_EQ(live().tracked_copies.at(file), (TrackedCopy{*stamp(file), persistence::sha256_hex("a")}));
  EXPECT_TRUE(has_verified_copy(journal, file, store_path));

  auto sources = commands::assistant_content_sources(assistant, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(sources);
  std::vector<std::string> refs;
  for (const auto& ref : *sources) refs.push_back(ref.to_json());
  EXPECT_NE(std::ranges::find(refs, content::SourceRef{kA, file.native(), content::Privacy::private_}.to_json()),
            refs.end());

  // A tracked stamp answers a later fingerprint without a read.
  change_live([](Session& session) { session.fingerprints.clear(); });
  // With the cache cleared, the answer can only come from the tracked copy, whose stamp still
  // matches the file.
  EXPECT_EQ(fingerprint(file), persistence::sha256_hex("a"));
  // One read for b.txt and one for a.txt. The second tracking of a.txt and the last fingerprint
  // added none.
  EXPECT_EQ(reads, 2);
}

TEST_F(Copies, AFileIdThatIsNoUuidIsRefusedBeforeAnything) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  // With the claim held, a later step would answer "assistant_disk_busy". Getting
  // "invalid_request" proves that the id is tested before the claim.
  auto claim = assistant.claim_disk();
  EXPECT_EQ(track("not-a-uuid", file), "invalid_request");
  claim.reset();
  **assistant.session()->lock() = std::nullopt;
  // The same holds without a session: a bad id is reported before the missing session, which a
  // valid id meets on the next line.
  EXPECT_EQ(track("", file), "invalid_request");
  EXPECT_EQ(track(kA, file), "assistant_path_denied");
}

TEST_F(Copies, OnlyARegularFileIsTracked) {
  temp.folder("home/Docs/folder");
  fs::create_symlink(temp.file("home/Docs/target.txt", "t"), docs / "link.txt");
  // Neither path has a fingerprint, but the kind of file is tested first, so the answer is a
  // denied path and not a required copy.
  EXPECT_EQ(track(kA, docs / "folder"), "assistant_path_denied");
  EXPECT_EQ(track(kA, docs / "link.txt"), "assistant_path_denied");
}

TEST_F(Copies, AVerifiedCopyNeedsTheSameStampAndTheSameStoredRecord) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  tracked(kA, file);
  const auto journal = live().store.copy_journal;
  ASSERT_TRUE(has_verified_copy(journal, file, store_path));
  EXPECT_FALSE(has_verified_copy(journal, docs / "other.txt", store_path));

  const auto record_file = persistence::record_path(store_path, kA);
  const auto saved = read(record_file);
  // A valid record that differs from the live one in its name only, to show that the whole record
  // is compared and not just its id or path.
  auto differing = journal[0];
  differing.name = "renamed.txt";
  write(record_file, *persistence::serialise_copy(differing));
  EXPECT_FALSE(has_verified_copy(journal, file, store_path));
  fs::remove(record_file);
  EXPECT_FALSE(has_verified_copy(journal, file, store_path));
  write(record_file, saved);
  // Putting the old bytes back is enough. The record file is read again on each call, so an
  // earlier mismatch does not stick.
  EXPECT_TRUE(has_verified_copy(journal, file, store_path));
  write(file, "edited");
  EXPECT_FALSE(has_verified_copy(journal, file, store_path));
}

// --- upkeep after moves ------------------------------------------------------------------

CopyRecord record_at(const std::string& file_id, const fs::path& path) {
  // The stamp is made up and belongs to no real file, so this record suits tests that go by path.
  // The two empty fields at the end mean that the copy is available.
  return CopyRecord{file_id, path.native(), path.filename().native(), Stamp{1, "1", "1:1"}, std::nullopt, std::nullopt};
}

TEST_F(Copies, ARenameMovesThePathAndKeepsTheName) {
  // A copy of the open session: the rewrite changes this copy and the record files on disk, while
  // the live session keeps its old state.
  Session session = live();
  session.store.copy_journal = {record_at(kA, docs / "a.txt")};
  ASSERT_TRUE(rewrite_copy_sources(session, docs / "a.txt", docs / "b.txt"));
  EXPECT_EQ(session.store.copy_journal[0].path, (docs / "b.txt").native());
  // The name is the one the file had when it was recorded, so it no longer matches the last part
  // of the path.
  EXPECT_EQ(session.store.copy_journal[0].name, "a.txt");
  EXPECT_EQ(stored_record(kA), session.store.copy_journal[0]);
}

TEST_F(Copies, MovingAFolderRewritesWhatLiesBelowItAndNoSiblingSharingItsPrefix) {
  const std::string ids[] = {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
                             "33333333-3333-4333-8333-333333333333", "44444444-4444-4444-8444-444444444444"};
  Session session = live();
  session.store.copy_journal = {record_at(ids[0], docs / "Old/a.txt"), record_at(ids[1], docs / "Old/deep/b.txt"),
                                record_at(ids[2], docs / "Older/c.txt"), record_at(ids[3], docs / "Old")};
  // The old path is given with a slash at its end, yet the record of the folder itself, stored
  // without one, must match too.
  ASSERT_TRUE(rewrite_copy_sources(session, docs / "Old/", docs / "New"));
  const auto& journal = session.store.copy_journal;
  EXPECT_EQ(journal[0].path, (docs / "New/a.txt").native());
  EXPECT_EQ(journal[1].path, (docs / "New/deep/b.txt").native());
  // "Older" begins with the letters of "Old", but no separator follows them, so it is not below
  // the moved folder.
  EXPECT_EQ(journal[2].path, (docs / "Older/c.txt").native());
  EXPECT_EQ(journal[3].path, (docs / "New").native());
  EXPECT_FALSE(stored_record(ids[2]));  // left alone, never written
  EXPECT_EQ(stored_record(ids[1]), journal[1]);
}

// The pending relocation of a move of from to to, saved before the move.
JournalEntry pending_move(const fs::path& from, const fs::path& to) {
  JournalEntry entry;
  entry.id = "move-" + from.filename().string();
  entry.from = from.native();
  entry.to = to.native();
  // The stamp is read from the file at its old path, so this must be called before the move.
  // Afterwards there would be no stamp to take.
  entry.stamp = *stamp(from);
  return entry;
}

// A move in the session's own work, as the file actions carry one out: the
// pending relocation saved first, then the move, the records, the moved
// identity.
Outcome move_in(Session& copy, const fs::path& from, const fs::path& to) {
  const auto entry = pending_move(from, to);
  copy.store.journal.push_back(entry);
  copy.store.source_relocations.push_back(entry);
  // The save must come before the rename. A crash between the two then leaves a pending relocation
  // from which the next opening can finish the records.
  if (auto saved = copy.save(); !saved) return std::unexpected(saved.error());
  fs::rename(from, to);
  if (auto rewritten = rewrite_copy_sources(copy, from, to); !rewritten) return std::unexpected(rewritten.error());
  if (auto saved = copy.save(); !saved) return std::unexpected(saved.error());
  // Noted last, once the move and its records are saved. This set is what was_relocated goes by,
  // and it lasts for this opening only.
  copy.moved.insert(entry.stamp.identity);
  // The work has no value to return, so the reply is "null".
  return nullptr;
}

TEST_F(Copies, APackageBelowAFolderMovedInThisOpeningWasRelocatedUntilReopening) {
  temp.file("home/Docs/Folder/Bundle.app/Contents/Info.plist", "p");
  temp.file("home/Docs/Other/Bundle.app/Contents/Info.plist", "p");
  ASSERT_EQ(answer([&](Reply reply) {
              session_work_for(
                  assistant, workers, none,
                  [&](Session& copy) { return move_in(copy, docs / "Folder", docs / "Moved"); }, std::move(reply));
            }),
            "null");
  const Session session = live();
  // The package was not moved by name. It counts as relocated because a folder above it was.
  EXPECT_EQ(was_relocated(session, docs / "Moved/Bundle.app"), true);
  EXPECT_EQ(was_relocated(session, docs / "Moved"), true);
  EXPECT_EQ(was_relocated(session, docs / "Other/Bundle.app"), false);
  // The root contains the moved folder but was not moved itself: the mark goes down the tree, not
  // up.
  EXPECT_EQ(was_relocated(session, docs), false);
  // A path that cannot be examined gives an error and not false, so the caller can tell "not
  // moved" from "not known".
  EXPECT_EQ(was_relocated(session, docs / "Missing/Bundle.app").error(), "file_io");
  // Opening again starts a new session without moved identities, so the same package is no longer
  // seen as relocated.
  ASSERT_EQ(open(), json::array({docs.string()}).dump());
  EXPECT_EQ(was_relocated(live(), docs / "Moved/Bundle.app"), false);
}

// What a crash leaves: a saved pending relocation, the move done or not,
// the copy records and content sources still at the old path.
TEST_F(Copies, APendingRelocationIsFinishedAtTheNextOpening) {
  const struct {
    const char* name;
    bool moved;
    const char* file_id;
  } cases[] = {{"the move happened", true, kA}, {"the move never happened", false, kB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = temp.file("home/Docs/Old/a.txt", "a");
    // Taken while the old folder is still in place, since it needs the folder's stamp.
    const auto entry = pending_move(docs / "Old", docs / "New");
    Store store;
    store.roots = {docs};
    store.copy_journal = {record_at(c.file_id, file)};
    store.source_relocations = {entry};
    stored(store);
    ASSERT_TRUE(remember_copy(assistant, c.file_id, file, content::Privacy::private_));
    // The stored state is the same in both cases. Only the disk tells the recovery whether the
    // move took place.
    if (c.moved) fs::rename(docs / "Old", docs / "New");

    ASSERT_EQ(open(), json::array({docs.string()}).dump());
    const auto expected = c.moved ? docs / "New/a.txt" : file;
    EXPECT_EQ(live_record(c.file_id)->path, expected.native());
    EXPECT_EQ(stored_record(c.file_id)->path, expected.native());
    // Either way the entry is settled: the records were moved or rightly left alone, and nothing
    // stays pending.
    EXPECT_TRUE(live().store.source_relocations.empty());
    EXPECT_TRUE(persistence::load(store_path, false)->source_relocations.empty());
    auto sources = commands::assistant_content_sources(assistant, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(sources);
    std::vector<std::string> paths;
    // Sources of the earlier case may still be recorded, so each case has its own id and looks
    // only at that.
    for (const auto& ref : *sources)
      if (ref.file_id == c.file_id) paths.push_back(ref.path);
    // The opening also imports the copy record as a source: every source of
    // the file is at the same place.
    ASSERT_FALSE(paths.empty());
    for (const auto& path : paths) EXPECT_EQ(path, expected.native());
    // Clears both places for the next case. One of them does not exist, which remove_all accepts
    // without an error.
    fs::remove_all(docs / "New");
    fs::remove_all(docs / "Old");
  }
}

// A move that finished before the crash, with a new file made and recorded
// at its old path since, and a move whose old path cannot be read (its disk
// not mounted yet): neither moves a record that is not the moved object's,
// and the second stays pending until the disk can tell.
TEST_F(Copies, ARelocationMovesOnlyTheRecordsOfTheObjectProvenMoved) {
  const auto from = temp.file("home/Docs/a.txt", "a");
  const auto to = docs / "b.txt";
  const auto done = pending_move(from, to);
  fs::rename(from, to);
  // The moved file still exists as b.txt, so this new one cannot share its identity. Only the path
  // is the same.
  const auto later = temp.file("home/Docs/a.txt", "made later");
  const auto away = temp.file("home/Docs/Disk/x.txt", "x");
  // The stamp is taken while the folder still exists. Removing the folder below makes the old path
  // unreadable, and the new path never gets a file.
  const auto unknown = pending_move(away, docs / "y.txt");
  Store store;
  store.roots = {docs};
  store.copy_journal = {CopyRecord{kA, to.native(), "a.txt", done.stamp, std::nullopt, std::nullopt},
                        CopyRecord{kB, later.native(), "a.txt", *stamp(later), std::nullopt, std::nullopt},
                        CopyRecord{kC, away.native(), "x.txt", unknown.stamp, std::nullopt, std::nullopt}};
  store.source_relocations = {done, unknown};
  stored(store);
  fs::remove_all(docs / "Disk");

  ASSERT_EQ(open(), json::array({docs.string()}).dump());
  EXPECT_EQ(live_record(kA)->path, to.native());
  EXPECT_EQ(live_record(kB)->path, later.native()) << "the file made later stays where it is";
  EXPECT_EQ(stored_record(kB)->path, later.native());
  EXPECT_EQ(live_record(kC)->path, away.native()) << "nothing proves the move";
  // The finished move is settled and dropped, and the undecided one is kept unchanged for a later
  // opening.
  EXPECT_EQ(live().store.source_relocations, std::vector{unknown});
  EXPECT_EQ(persistence::load(store_path, false)->source_relocations, std::vector{unknown});
}

// --- the commit of work a stop overtook -------------------------------------------------------

TEST_F(Copies, ARenameOvertakenByACancelKeepsItsRecordRelocationAndMovedIdentity) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  tracked(kA, file);
  // Read before the rename, while the file is still at this path. The rename keeps the identity,
  // so it can be looked up in the moved set afterwards.
  const auto identity = stamp(file)->identity;
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  const auto renamed = answer([&](Reply reply) {
    session_work_for(
        assistant, workers, "run",
        [&](Session& copy) {
          auto moved = move_in(copy, file, docs / "b.txt");
          // A permit of the stopped activity. The commit must keep the facts about the disk but
          // not bring this permission back.
          copy.permits["p"] = Permit{"run"};
          // The page stops everything before the work commits.
          EXPECT_TRUE(assistant.cancel(std::nullopt));
          return moved;
        },
        std::move(reply));
  });
  // The work ended on its own: its result, or a stop seen first.
  EXPECT_TRUE(renamed == "null" || renamed == "assistant_stopped") << renamed;
  // The stop can be answered before the work commits, so the threads are joined before the session
  // is looked at.
  workers->join();
  const Session after = live();
  // The file really is at its new place, so the record must say so even when the caller was told
  // that the work had stopped.
  EXPECT_EQ(live_record(kA)->path, (docs / "b.txt").native());
  ASSERT_EQ(after.store.source_relocations.size(), 1u);
  EXPECT_EQ(after.store.source_relocations[0].to, (docs / "b.txt").native());
  EXPECT_TRUE(after.moved.contains(identity));
  EXPECT_TRUE(after.permits.empty());

  // The activity "run" was stopped and would be refused, so the check runs under a new one.
  ASSERT_TRUE(assistant.set_activity(true, "next"));
  const auto protected_now = check(now_ms(), "next");
  ASSERT_TRUE(protected_now) << protected_now.error();
  // The check returns unavailable copies only. An empty answer means that the original was found
  // at its new path; a record left at the old path would have become "missing".
  EXPECT_TRUE(protected_now->empty());
  EXPECT_EQ(live_record(kA)->reason, std::nullopt);
  EXPECT_EQ(live_record(kA)->unavailable_at, std::nullopt);
}

// --- the protected-copy check ---------------------------------------------------------------

constexpr std::uint64_t kNow = 10'000'000'000'000;

// Sets the time and the reason separately, because they need not come together: an "unknown"
// record can have a reason and no time.
CopyRecord unavailable(const std::string& file_id, const fs::path& path, std::optional<std::uint64_t> since,
                       std::optional<std::string> reason) {
  auto made = record_at(file_id, path);
  made.unavailable_at = since;
  made.reason = std::move(reason);
  return made;
}

TEST_F(Copies, AnUncertainJournalIsNotExamined) {
  const auto record = unavailable(kA, docs / "gone.txt", std::nullopt, std::nullopt);
  Store store;
  store.roots = {docs};
  store.protection_uncertain = true;
  store.copy_journal = {record};
  stored(store);
  ASSERT_EQ(open(), json::array({docs.string()}).dump());
  EXPECT_EQ(text(check(kNow), "[]"), "assistant_protection_unknown");
  // The file of this record does not exist, so an examination would have marked it "missing". The
  // unchanged record shows that the check stopped before that.
  EXPECT_EQ(live_record(kA), record);
  EXPECT_EQ(stored_record(kA), record);
}

TEST_F(Copies, TheTransitionsOfARecord) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  tracked(kA, file);
  // Outside the home folder but in the same temporary tree, so renaming to and fro keeps the
  // identity of the file.
  const auto gone_to = temp.folder("elsewhere") / "a.txt";

  // Moved to the Trash by the assistant: "trash" stays while nothing is there.
  change_live([](Session& session) { session.store.copy_journal[0].reason = "trash"; });
  fs::rename(file, gone_to);
  auto checked = check(kNow);
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_EQ(checked->size(), 1u);
  EXPECT_EQ((*checked)[0].reason, "trash");
  EXPECT_EQ((*checked)[0].unavailable_at, kNow);
  EXPECT_EQ(stored_record(kA), (*checked)[0]);
  // A later check keeps the time of the first one, kNow and not kNow + 5. Otherwise each check
  // would start the protection window again.
  EXPECT_EQ(check(kNow + 5)->at(0).unavailable_at, kNow);

  // Another file appears there: "missing", still since the first time.
  write(file, "another");
  // The original still exists elsewhere, so the new file has another identity, and a file at the
  // path is not enough to make the copy available.
  checked = check(kNow + 10);
  EXPECT_EQ(checked->at(0).reason, "missing");
  EXPECT_EQ(checked->at(0).unavailable_at, kNow);

  // The original itself comes back: available again, not returned.
  fs::remove(file);
  fs::rename(gone_to, file);
  write(file, "edited in place", std::ios::app);
  // The edit changed the stamp but not the identity, and the identity decides whether the original
  // is back.
  checked = check(kNow + 20);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->empty());
  EXPECT_EQ(live_record(kA)->reason, std::nullopt);
  EXPECT_EQ(live_record(kA)->unavailable_at, std::nullopt);
  EXPECT_EQ(stored_record(kA), live_record(kA));

  // Nothing there and no reason before: "missing" from now.
  fs::rename(file, gone_to);
  checked = check(kNow + 30);
  EXPECT_EQ(checked->at(0).reason, "missing");
  // The return cleared the earlier time, so the window starts anew at kNow + 30 and does not go on
  // from kNow.
  EXPECT_EQ(checked->at(0).unavailable_at, kNow + 30);
}

TEST_F(Copies, ThirtyDaysUnavailableRemoveARecordOneMillisecondLessKeepsIt) {
  // One millisecond short of the window, so this record stays. The other one below is exactly as
  // old as the window and goes: the limit itself counts as expired.
  const auto kept = unavailable(kB, docs / "b.txt", kNow - kProtectionWindowMs + 1, "missing");
  Store store;
  store.roots = {docs};
  store.copy_journal = {unavailable(kA, docs / "a.txt", kNow - kProtectionWindowMs, "trash"), kept};
  stored(store);
  ASSERT_EQ(open(), json::array({docs.string()}).dump());
  auto checked = check(kNow);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, std::vector<CopyRecord>{kept});
  EXPECT_FALSE(live_record(kA));
  EXPECT_FALSE(stored_record(kA));
  EXPECT_EQ(stored_record(kB), kept);
  // The removal is also written to the index, as a line with a minus sign before the id.
  EXPECT_EQ(read(persistence::index_path(store_path)).find("-" + std::string(kA)) != std::string::npos, true);
  // A clock before the record's time counts as no time passed.
  EXPECT_EQ(check(kNow - kProtectionWindowMs)->size(), 1u);
}

// A volume that is not mounted now: its records cannot be checked, and an
// unknown record is never removed by age.
TEST_F(Copies, AnUnmountedVolumeMakesItsRecordsUnknownForGood) {
  Store store;
  store.whole_mac = true;
  store.roots = {docs};
  store.whole_roots = {home, "/mnt/velun-test-absent"};
  volumes::Volume absent;
  absent.path = "/mnt/velun-test-absent";
  absent.device = "/dev/velun-absent";
  absent.mount_id = "absent";
  store.whole_volumes = {absent};
  const auto available = unavailable(kA, "/mnt/velun-test-absent/a.txt", std::nullopt, std::nullopt);
  // Unavailable since time 0, so its age is far beyond the window. Only the reason "unknown" keeps
  // it from being removed.
  const auto old = unavailable(kB, "/mnt/velun-test-absent/b.txt", 0, "unknown");
  store.copy_journal = {available, old};
  stored(store);
  // The reply lists the roots that can be used now. The one on the absent volume is left out,
  // though its records stay in the journal.
  ASSERT_EQ(open(), json::array({docs.string(), home.string()}).dump());
  auto checked = check(kNow);
  ASSERT_TRUE(checked) << checked.error();
  // Only the reason changes. No time is set, because the check cannot say that the file is gone.
  auto became = available;
  became.reason = "unknown";
  EXPECT_EQ(*checked, (std::vector<CopyRecord>{became, old}));
  EXPECT_EQ(stored_record(kA), became);
  EXPECT_EQ(check(kNow * 2)->size(), 2u);
}

TEST_F(Copies, ARootTurnedLinkMakesItsRecordsUnknown) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  tracked(kA, file);
  // The file can still be reached by its old path through the link made below, and it is the same
  // object. The record becomes unknown all the same, because the root is no longer a real folder.
  fs::rename(docs, home / "Real");
  fs::create_directory_symlink(home / "Real", docs);
  auto checked = check(kNow);
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_EQ(checked->size(), 1u);
  EXPECT_EQ((*checked)[0].reason, "unknown");
  // Without a time no window runs, so this record cannot grow old enough to be removed.
  EXPECT_EQ((*checked)[0].unavailable_at, std::nullopt);
  EXPECT_EQ(stored_record(kA), (*checked)[0]);
}

TEST_F(Copies, AnEmptyJournalAnswersNothingAndCompactsTheIndex) {
  const auto index = persistence::index_path(store_path);
  // The index is filled with pairs that add and remove the same id until it passes its limit. They
  // cancel out, so the compacted index holds the first line alone.
  std::string grown = "1\n";
  while (grown.size() <= persistence::kIndexLimit) grown += "+" + std::string(kA) + "\n-" + std::string(kA) + "\n";
  write(index, grown);
  auto checked = check(kNow);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_TRUE(checked->empty());
  EXPECT_EQ(read(index), "1\n");
}

TEST_F(Copies, AFailingSaveStillCommitsWhatChanged) {
  const auto file = temp.file("home/Docs/a.txt", "a");
  tracked(kA, file);
  // With the original gone, the check has a change to store, and so reaches the save that is made
  // to fail.
  fs::remove(file);
  // A folder where the record file goes: storing the record fails.
  const auto record_file = persistence::record_path(store_path, kA);
  fs::remove(record_file);
  fs::create_directory(record_file);
  EXPECT_EQ(text(check(kNow), "[]"), "file_io");
  // The caller gets the error, yet the open session keeps what the check found. Dropping it would
  // show a missing original as available.
  EXPECT_EQ(live_record(kA)->reason, "missing");
  EXPECT_EQ(live_record(kA)->unavailable_at, kNow);
  EXPECT_FALSE(assistant.disk_busy());
}

// The command's reply: the stored form of every protected record, in
// journal order.
TEST_F(Copies, TheCommandRepliesTheStoredFormOfEachProtectedRecord) {
  // The command takes no clock from the caller, so the records need a time near the present to lie
  // inside the window. Neither file exists, so both reasons stay as they are.
  const auto since = now_ms();
  const auto first = unavailable(kA, docs / "a.txt", since, "missing");
  const auto second = unavailable(kB, docs / "b.txt", since, "trash");
  Store store;
  store.roots = {docs};
  store.copy_journal = {first, second};
  stored(store);
  ASSERT_EQ(open(), json::array({docs.string()}).dump());
  velun_test::FakeApp app;
  const auto reply = settle<CopyRecords>(
      [&](Answered<CopyRecords> done) { commands::assistant_protected_copies(assistant, app, none, std::move(done)); });
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->to_json(),
            "[" + *persistence::serialise_copy(first) + "," + *persistence::serialise_copy(second) + "]");
}

// --- a crash while pending relocations are finished ---------------------------------------------

TEST_F(Copies, AKillAtAnyDurableStepOfTheRecoveryIsFinishedByTheNextOpening) {
  const auto file = temp.file("home/Docs/Old/a.txt", "a");
  const auto entry = pending_move(docs / "Old", docs / "New");
  const auto prepare = [&] {
    // Each round starts with the folder at its old place again. The recovery changes records and
    // not files, so an earlier round leaves it at the new one.
    if (fs::exists(docs / "New")) fs::rename(docs / "New", docs / "Old");
    Store store;
    store.roots = {docs};
    // The moved object's own record carries its identity.
    store.copy_journal = {record_at(kA, file),
                          CopyRecord{kB, (docs / "Old").native(), "Old", entry.stamp, std::nullopt, std::nullopt}};
    // One entry serves all rounds, since renaming the folder to and fro does not change its
    // identity.
    store.source_relocations = {entry};
    stored(store);
    // The rename follows the save, which gives the state after a crash: the move is done, and the
    // records still name the old place.
    fs::rename(docs / "Old", docs / "New");
  };
  // One recovery run that can be stopped at each step the hook sees. The codes tell the failures
  // apart: 2 for a store that cannot be loaded, 3 for a recovery that reports an error.
  const auto body = [&](const velun_test::StepHook& hook) {
    auto loaded = persistence::load(store_path, false);
    if (!loaded) return 2;
    Session session;
    session.store_path = store_path;
    session.store = std::move(*loaded);
    session.store.roots = {docs};
    content::SharedPolicies policies;
    return recover_source_relocations(session, policies, persistence::Probe{hook, {}}) ? 0 : 3;
  };
  const auto steps = velun_test::kill_at_every_step(
      prepare, body,
      [&](const std::string&) {
        // Whatever the stopped run had already stored, a normal opening must reach the same end:
        // both records at the new place and nothing pending.
        ASSERT_EQ(open(), json::array({docs.string()}).dump());
        EXPECT_EQ(live_record(kA)->path, (docs / "New/a.txt").native());
        EXPECT_EQ(live_record(kB)->path, (docs / "New").native());
        EXPECT_EQ(stored_record(kA)->path, (docs / "New/a.txt").native());
        EXPECT_TRUE(persistence::load(store_path, false)->source_relocations.empty());
      },
      [](int status) { EXPECT_EQ(status, 0); });
  // Guards against a test that proves nothing: if the hook were not reached, there would be no
  // steps to stop at and the checks above would not run.
  EXPECT_GT(steps.size(), 3u);
}

}  // namespace
}  // namespace velun_lib::assistant
