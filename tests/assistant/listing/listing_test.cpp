// Items, filters, the bounded walk and its runner, item statistics, on
// temporary trees under a temporary home.
#include "assistant/listing/listing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assistant/presentation/presentation.hpp"
#include "support/assistant_work.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"
#include "support/test_clock.hpp"

namespace velun_lib::assistant::listing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Holds the walk before the entry numbered `at` (from 1) until released.
class Latch {
 public:
  explicit Latch(int at) : at_(at) {}
  // The hook runs on the walk's thread and keeps a pointer to this latch, so the latch must
  // outlive the walk. Tests release it and wait for the walk before it goes out of scope.
  std::function<void()> hook() {
    return [this] {
      std::unique_lock lock(mutex_);
      // The count matches once, so later entries pass freely. A latch at 4 holds the walk when
      // three entries are done.
      if (++seen_ != at_) return;
      reached_ = true;
      changed_.notify_all();
      // Waiting gives the mutex up, which lets wait_reached() and release() take it while the walk
      // is held.
      changed_.wait(lock, [&] { return released_; });
    };
  }
  void wait_reached() {
    std::unique_lock lock(mutex_);
    // The flag stays set, so a call that comes after the walk has arrived returns at once.
    changed_.wait(lock, [&] { return reached_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Releasing is final: a walk that arrives later is not held either.
    released_ = true;
    changed_.notify_all();
  }

 private:
  int at_;
  int seen_ = 0;
  bool reached_ = false;
  bool released_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Blocking jobs on threads of their own and timers that fire after their
// delay, so that the ticket watcher answers a stop by itself.
class TimedWorkers final : public Workers {
 public:
  void blocking(std::function<void()> job) override { threads_.blocking(std::move(job)); }
  // Each timer sleeps on a thread of its own, so a held walk cannot delay it. join() waits for
  // timers that are still sleeping too.
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    threads_.blocking([delay, fn = std::move(fn)] {
      std::this_thread::sleep_for(delay);
      fn();
    });
  }
  void join() { threads_.join(); }

 private:
  velun_test::ThreadWorkers threads_;
};

// There are two ways in. walk() runs the bare walk on the test's thread with the roots of the
// local session, while list_reply() and stat_reply() run the commands on the workers with the
// session inside the assistant. That one is a copy, so a change to either session after the
// constructor does not reach the other.
class Listings : public ::testing::Test {
 protected:
  Listings() {
    temp.folder("home/Documents/tree");
    session.instance = "i";
    session.store.roots = {home / "Documents"};
    session.mounts = volumes::mounts();
    // The commands below name this activity; an unregistered one would be answered as stopped.
    EXPECT_TRUE(assistant.set_activity(true, "run"));
    auto open = assistant.session()->lock();
    **open = session;
  }
  // Every job has ended before the workers go: none may drop the last hold
  // on them from one of their own threads.
  ~Listings() override { workers->join(); }

  fs::path tree() const { return home / "Documents/tree"; }
  // folder is joined to the prefix as it stands, so a subfolder needs its slash: "many/" gives
  // many/f0, many/f1 and so on. Each file holds one byte.
  void files(const std::string& folder, int count, const std::string& prefix = "f") {
    for (int i = 0; i < count; ++i) temp.file("home/Documents/tree/" + folder + prefix + std::to_string(i), "x");
  }
  std::expected<Listing, std::string> walk(const fs::path& path, bool recursive, std::uint64_t cursor = 0,
                                           Filters filters = {}) {
    // Fresh shared state for each walk, so the counts of one cannot reach the next.
    ScanShared shared;
    return scan_walk({session.roots(), path.native(), recursive, cursor, std::move(filters)}, shared);
  }
  std::string error_of(const fs::path& path, bool recursive, std::uint64_t cursor = 0, Filters filters = {}) {
    auto listing = walk(path, recursive, cursor, std::move(filters));
    return listing ? "listed" : listing.error();
  }
  static std::set<std::string> names(const Listing& listing) {
    std::set<std::string> out;
    for (const auto& item : listing.items) out.insert(item.name);
    return out;
  }
  // The command's reply text (a JSON value or an error code).
  std::string list_reply(const std::shared_ptr<Workers>& shared, const fs::path& path, bool recursive,
                         std::optional<std::string> activity, const ScanOptions& options = {}) {
    // The request's own roots are left empty; the command takes them from the session.
    return velun_test::answer([&](Reply reply) {
      list(assistant, shared, {{}, path.native(), recursive, 0, {}}, std::nullopt, activity, std::move(reply),
           options);
    });
  }
  std::string stat_reply(const fs::path& path, bool descend, bool summary,
                         std::optional<std::vector<std::string>> scope = std::nullopt) {
    return velun_test::answer([&](Reply reply) {
      stat(assistant, workers, path.native(), descend, summary, scope, "run", std::move(reply));
    });
  }
  // A successful reply is a JSON string that itself holds JSON, hence the two parses. An error
  // code is not valid JSON, so it comes back as a plain string value and a failed is_object()
  // check can print it.
  json stat_json(const fs::path& path, bool descend, bool summary) {
    const auto text = stat_reply(path, descend, summary);
    const auto outer = json::parse(text, nullptr, false);
    if (!outer.is_string()) return json(text);
    return json::parse(outer.get<std::string>());
  }

  velun_test::TempFolder temp;
  fs::path home = fs::canonical(temp.folder("home"));
  velun_test::HomeAt at{home};
  Assistant assistant{content::SharedPolicies::shared()};
  Session session;
  std::shared_ptr<velun_test::ThreadWorkers> workers = std::make_shared<velun_test::ThreadWorkers>();
};

TEST_F(Listings, PagesOfAFolderFollowTheCursor) {
  files("", 450);
  // With 450 files and 200 to a page, the cursors 0, 200 and 400 give 200, 200 and 50 items. The
  // cursor counts the entries already passed over, and the last page has none to hand on.
  const struct {
    std::uint64_t cursor;
    std::size_t items;
    bool limited;
    std::optional<std::string> next;
  } pages[] = {{0, 200, true, "200"}, {200, 200, true, "400"}, {400, 50, false, std::nullopt}};
  std::set<std::string> seen;
  for (const auto& page : pages) {
    auto listing = walk(tree(), false, page.cursor);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->items.size(), page.items) << page.cursor;
    EXPECT_EQ(listing->limited, page.limited) << page.cursor;
    EXPECT_EQ(listing->next_cursor, page.next) << page.cursor;
    // A failed insert means that a file appeared on two pages; with the total of 450 this also
    // shows that none was lost between pages.
    for (const auto& item : listing->items) EXPECT_TRUE(seen.insert(item.name).second) << item.name;
  }
  EXPECT_EQ(seen.size(), 450u);
}

TEST_F(Listings, AFullFirstPageEndsWithTheFolder) {
  // Exactly one page of files: being full does not make a page limited, an entry beyond it does.
  files("", 200);
  auto listing = walk(tree(), false);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->items.size(), 200u);
  EXPECT_FALSE(listing->limited);
  EXPECT_FALSE(listing->next_cursor);
}

TEST_F(Listings, PassedOverEntriesAreVisitedButNeverSkipped) {
  files("", 10, ".hidden");
  // From cursor 0 the ten hidden files are examined and refused. From cursor 10 the same entries
  // are passed over: they still count as visited, but have no reason recorded.
  auto examined = walk(tree(), false, 0);
  ASSERT_TRUE(examined);
  EXPECT_EQ(examined->skipped, 10u);
  EXPECT_EQ(examined->skip_reasons.at("assistant_path_denied"), 10u);
  auto passed = walk(tree(), false, 10);
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->visited, 10u);
  EXPECT_EQ(passed->skipped, 0u);
  EXPECT_TRUE(passed->skip_reasons.empty());
}

TEST_F(Listings, TenThousandEntriesEndARequest) {
  // Hidden names are skipped, never listed: one page reaches the limit.
  files("", 10'002, ".h");
  auto first = walk(tree(), false, 0);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->limited);
  // The limit applies to entries visited, counting those the cursor passes over. Cursor 10,000 is
  // still accepted but returns nothing new and the same cursor again, and 10,001 is refused.
  EXPECT_EQ(first->next_cursor, "10000");
  EXPECT_EQ(first->visited, 10'000u);
  auto again = walk(tree(), false, 10'000);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->items.empty());
  EXPECT_TRUE(again->limited);
  EXPECT_EQ(again->next_cursor, "10000");
  EXPECT_EQ(error_of(tree(), false, 10'001), "invalid_request");
}

TEST_F(Listings, EntriesTheWalkLeavesOutAreCountedByReason) {
  temp.file("home/Documents/tree/.DS_Store", "");
  temp.file("home/Documents/tree/.ds_store", "");
  temp.file("home/Documents/tree/target.txt", "t");
  fs::create_symlink(tree() / "target.txt", tree() / "link.txt");
  temp.folder("home/Documents/tree/Library");
  auto listing = walk(tree(), false);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(names(*listing), std::set<std::string>{"target.txt"});
  // Of five entries one is listed and three are skipped with a reason. The remaining one is
  // visited and left out without being counted as a skip.
  EXPECT_EQ(listing->visited, 5u);
  EXPECT_EQ(listing->skipped, 3u);
  EXPECT_EQ(listing->skip_reasons, (std::map<std::string, std::uint64_t>{{"assistant_path_denied", 2},
                                                                         {"file_io", 1}}));
}

TEST_F(Listings, ProjectsAndPackagesAreListedButNeverEntered) {
  temp.file("home/Documents/tree/proj/Cargo.toml", "[package]");
  temp.file("home/Documents/tree/proj/inner.txt", "");
  temp.file("home/Documents/tree/Tool.app/Contents/Info.plist", "");
  // The search lists both folders but shows nothing from inside them. Not entering the project
  // counts as a skip, while not entering the package adds no reason.
  auto search = walk(tree(), true);
  ASSERT_TRUE(search) << search.error();
  EXPECT_EQ(names(*search), (std::set<std::string>{"proj", "Tool.app"}));
  EXPECT_EQ(search->skip_reasons, (std::map<std::string, std::uint64_t>{{"assistant_project_opaque", 1}}));
  for (const auto& item : search->items) {
    EXPECT_EQ(item.project, item.name == "proj") << item.name;
    EXPECT_EQ(item.kind, item.name == "Tool.app" ? "bundle" : "folder") << item.name;
  }
  // One folder: the project is an ordinary item.
  auto page = walk(tree(), false);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->skipped, 0u);
  EXPECT_EQ(names(*page), (std::set<std::string>{"proj", "Tool.app"}));
  // Listing either directly is refused by confinement.
  EXPECT_EQ(error_of(tree() / "proj", false), "assistant_project_opaque");
  EXPECT_EQ(error_of(tree() / "Tool.app", false), "assistant_path_denied");
}

TEST_F(Listings, ASearchDescendsWhateverTheFiltersList) {
  temp.file("home/Documents/tree/outer/inner/Match.txt", "");
  temp.file("home/Documents/tree/outer/other.txt", "");
  Filters filters;
  // Neither "outer" nor "inner" matches, yet the walk goes through both: a filter decides what is
  // listed, not where the search goes. The lower-case text also finds "Match.txt".
  filters.name_contains = "match";
  auto listing = walk(tree(), true, 0, filters);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(names(*listing), std::set<std::string>{"Match.txt"});
  EXPECT_FALSE(listing->limited);
}

TEST_F(Listings, ASearchReadsSixFolderLevels) {
  // The tree itself is the first level, so folder 5 is the sixth and its files are still found.
  temp.file("home/Documents/tree/1/2/3/4/5/deep.txt", "");
  auto whole = walk(tree(), true);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_FALSE(whole->limited);
  EXPECT_TRUE(names(*whole).contains("deep.txt"));

  // Folder 6 would be the seventh level: it is listed as an item of folder 5, but its content is
  // not read and the result is marked as limited.
  temp.file("home/Documents/tree/1/2/3/4/5/6/deeper.txt", "");
  auto cut = walk(tree(), true);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->limited);
  EXPECT_TRUE(names(*cut).contains("6"));
  EXPECT_FALSE(names(*cut).contains("deeper.txt"));
}

TEST_F(Listings, ASearchReturnsAtMostTwoThousandItems) {
  files("", 2'500);
  auto listing = walk(tree(), true);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->items.size(), 2'000u);
  EXPECT_TRUE(listing->limited);
  // A search that is cut off offers no cursor, so unlike a single folder it cannot be continued
  // page by page.
  EXPECT_FALSE(listing->next_cursor);
}

TEST_F(Listings, AFileAsTheFolderIsOneSkip) {
  temp.file("home/Documents/tree/a.txt", "a");
  // The walk succeeds and records a skip instead of failing, so callers see an empty listing with
  // a reason.
  auto listing = walk(tree() / "a.txt", false);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->items.empty());
  EXPECT_EQ(listing->skipped, 1u);
  EXPECT_EQ(listing->skip_reasons.begin()->first, "assistant_path_denied");
}

TEST_F(Listings, AScopeNarrowsTheRoots) {
  temp.file("home/Documents/tree/a.txt", "a");
  temp.folder("home/Documents/other");
  const auto text = [](const fs::path& path) { return path.native(); };
  // The same valid folder 129 times, so the number of entries is what gets refused and not a path
  // among them.
  const std::vector<std::string> too_many(129, text(tree()));
  EXPECT_EQ(read_roots(session, std::vector<std::string>{}).error(), "assistant_path_denied");
  EXPECT_EQ(read_roots(session, too_many).error(), "assistant_path_denied");
  EXPECT_EQ(read_roots(session, std::vector<std::string>{text(tree() / "a.txt")}).error(), "assistant_path_denied");
  auto scoped = read_roots(session, std::vector<std::string>{text(tree())});
  ASSERT_TRUE(scoped);
  ScanShared shared;
  // The other folder lies inside the session's root but outside the scope, so the scope is what
  // decides here.
  auto outside = scan_walk({*scoped, text(home / "Documents/other"), false, 0, {}}, shared);
  EXPECT_EQ(outside.error(), "assistant_path_denied");
  EXPECT_TRUE(scan_walk({*scoped, text(tree()), false, 0, {}}, shared));
}

TEST_F(Listings, AReplacedVolumeIsNoRootUntilItsIdentityMatches) {
  const fs::path volume = fs::canonical(temp.folder("volume"));
  volumes::Volume recorded{volume.native(), "/dev/a", "fsid 1", true, true, true, "ext4"};
  session.store.whole_mac = true;
  session.store.whole_roots = {home, volume};
  // The recorded volume and the mounted one start out identical, which gives three roots:
  // Documents, home and the volume.
  session.store.whole_volumes = {recorded};
  session.mounts = {recorded};
  EXPECT_EQ(session.roots().size(), 3u);
  // The path stays the same and the identity changes, as when another disk is mounted at the same
  // place. The volume drops out of the roots while its record stays in the store.
  session.mounts[0].mount_id = "fsid 2";
  const auto roots = session.roots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[1], home);
}

TEST(Filters, NumericBoundsAreUnsignedDecimals) {
  const struct {
    const char* text;
    // The outer optional is empty for text that is not a valid bound, the inner one for no bound
    // at all. So "" is accepted as unlimited, while "-1" is an error.
    std::optional<std::optional<std::uint64_t>> bound;
  } cases[] = {
      {"", std::optional<std::uint64_t>{}},
      {"+10", std::optional<std::uint64_t>{10}},
      {"0", std::optional<std::uint64_t>{0}},
      {"18446744073709551615", std::optional<std::uint64_t>{UINT64_MAX}},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"0x10", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {"10 ", std::nullopt},
      {"++1", std::nullopt},
  };
  // The largest 64-bit value is still read, and one more is refused rather than wrapped round to
  // 0.
  for (const auto& c : cases) EXPECT_EQ(read_bound(c.text), c.bound) << c.text;
  Filters filters;
  filters.max_size = "7";
  // One unreadable field fails the whole set, even though max_size is valid.
  filters.modified_after = "x";
  EXPECT_EQ(filters.bounds().error(), "invalid_request");
}

TEST(Filters, AnItemPassesEveryCondition) {
  // The cases below turn on these values: size 100, time 5,000 and a name that starts with a
  // letter outside ASCII.
  Item photo;
  photo.name = "Ärger.JPG";
  photo.extension = "jpg";
  photo.size = 100;
  photo.modified = 5'000;
  Item bare = photo;
  bare.name = "README";
  bare.extension = "";
  // Size bounds include their limit, so 100 passes a range from 100 to 100. Time bounds do not:
  // 5,000 fails against "5000" in either field and passes between 4,999 and 5,001. In the
  // extension list, leading dots, spaces and case are ignored, and the empty piece after the comma
  // in "jpg," admits files without an extension.
  const struct {
    Filters filters;
    const Item* item;
    bool passes;
  } cases[] = {
      {{"ä", "", "", "", "", ""}, &photo, true},
      {{"ÄRG", "", "", "", "", ""}, &photo, true},
      {{"x", "", "", "", "", ""}, &photo, false},
      {{"", " jpg, .PNG", "", "", "", ""}, &photo, true},
      {{"", "..JPG", "", "", "", ""}, &photo, true},
      {{"", "png", "", "", "", ""}, &photo, false},
      {{"", "jpg,", "", "", "", ""}, &bare, true},
      {{"", "jpg", "", "", "", ""}, &bare, false},
      {{"", "", "100", "100", "", ""}, &photo, true},
      {{"", "", "101", "", "", ""}, &photo, false},
      {{"", "", "", "99", "", ""}, &photo, false},
      {{"", "", "", "", "5000", ""}, &photo, false},
      {{"", "", "", "", "", "5000"}, &photo, false},
      {{"", "", "", "", "5001", "4999"}, &photo, true},
  };
  for (const auto& c : cases) {
    const auto bounds = c.filters.bounds();
    ASSERT_TRUE(bounds);
    EXPECT_EQ(c.filters.matches(*c.item, *bounds), c.passes)
        << c.filters.name_contains << "|" << c.filters.extensions << "|" << c.item->name;
  }
}

TEST(Filters, ReadFromTheObjectOrTheArrayForm) {
  // Reading keeps the text as it is, so "+1" remains "+1" and is turned into a number by bounds()
  // later.
  const auto object = read_filters(json{{"extensions", "pdf"}, {"minSize", "+1"}});
  EXPECT_EQ(object.extensions, "pdf");
  EXPECT_EQ(object.min_size, "+1");
  EXPECT_EQ(object.name_contains, "");
  // A shorter array is accepted, and the fields it does not reach stay empty.
  const auto array = read_filters(json{"a", "b"});
  EXPECT_EQ(array.name_contains, "a");
  EXPECT_EQ(array.extensions, "b");
  EXPECT_EQ(array.modified_after, "");
}

TEST_F(Listings, ASecondWalkOfOneActivityIsBusyUntilTheFirstSeesTheStop) {
  files("", 5);
  velun_test::TestClock clock;
  // Holds the walk before the fourth of five entries, so three items have been found when the
  // deadline passes.
  Latch latch(4);
  ScanOptions options{clock.function(), latch.hook()};
  std::promise<std::string> first;
  // Started directly, because list_reply() would block here until the held walk had been answered.
  list(assistant, workers, {{}, tree().native(), false, 0, {}}, std::nullopt, "run",
       [&](const Outcome& outcome) { first.set_value(outcome ? outcome->get<std::string>() : outcome.error()); },
       options);
  latch.wait_reached();
  EXPECT_EQ(list_reply(workers, tree(), false, "run"), "assistant_scan_busy");
  // The runner's deadline: the reply holds the three items found so far.
  clock.advance(kScanDeadline);
  // The callback has already unwrapped the outer string, so one parse is enough here.
  const auto reply = json::parse(first.get_future().get());
  EXPECT_EQ(reply["items"].size(), 3u);
  EXPECT_TRUE(reply["limited"].get<bool>());
  // A listing cut off by time is limited but has no cursor to continue from.
  EXPECT_TRUE(reply["nextCursor"].is_null());
  // The walk is still held: the slot stays busy until it notices the stop.
  EXPECT_EQ(list_reply(workers, tree(), false, "run"), "assistant_scan_busy");
  // Another activity has a slot of its own.
  ASSERT_TRUE(assistant.set_activity(true, "other"));
  EXPECT_NE(list_reply(workers, tree(), false, "other"), "assistant_scan_busy");
  latch.release();
  // Once the workers have joined, the held walk has ended and given back its slot, so the next
  // request can rely on it.
  workers->join();
  const auto after = json::parse(json::parse(list_reply(workers, tree(), false, "run")).get<std::string>());
  EXPECT_EQ(after["items"].size(), 5u);
}

TEST_F(Listings, AReplyFindsItsSlotFreeAgain) {
  files("", 3);
  // Requests one after the other, without an activity: the shared slot.
  for (int i = 0; i < 30; ++i) EXPECT_NE(list_reply(workers, tree(), false, std::nullopt), "assistant_scan_busy") << i;
}

TEST_F(Listings, TheDeadlineRepliesInRealTime) {
  files("", 3);
  Latch latch(3);
  const auto started = std::chrono::steady_clock::now();
  // The empty clock leaves the runner on real time, so the reply takes the full deadline. The
  // latch holds the third entry, which leaves two items.
  const auto text = list_reply(workers, tree(), false, "run", {{}, latch.hook()});
  const auto waited = std::chrono::steady_clock::now() - started;
  latch.release();
  // The walk is still using the latch and must end before the latch goes out of scope.
  workers->join();
  const auto reply = json::parse(json::parse(text).get<std::string>());
  EXPECT_EQ(reply["items"].size(), 2u);
  EXPECT_TRUE(reply["limited"].get<bool>());
  EXPECT_GE(waited, kScanDeadline);
  EXPECT_LT(waited, kScanDeadline + std::chrono::seconds(2));
}

TEST_F(Listings, AStopAnswersWhileTheWalkIsHeld) {
  files("", 3);
  Latch latch(2);
  // Hides the fixture's workers: this test needs timers that really wait for their delay.
  auto workers = std::make_shared<TimedWorkers>();
  // Never moved forward, so the deadline cannot be what answers and the reply has to come from the
  // stop.
  velun_test::TestClock clock;
  std::promise<std::string> replied;
  list(assistant, workers, {{}, tree().native(), false, 0, {}}, std::nullopt, "run",
       [&](const Outcome& outcome) { replied.set_value(outcome ? "listed" : outcome.error()); },
       {clock.function(), latch.hook()});
  latch.wait_reached();
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(assistant.cancel("run"));
  auto future = replied.get_future();
  // The walk is still held at this point, so a reply that waited for it to finish would not arrive
  // in time.
  ASSERT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
  EXPECT_EQ(future.get(), "assistant_stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(50));
  latch.release();
  workers->join();
}

TEST_F(Listings, StatisticsOfFoldersPackagesAndProjects) {
  temp.folder("home/Documents/tree/empty");
  temp.file("home/Documents/tree/mixed/a", "1");
  temp.file("home/Documents/tree/mixed/b", "22");
  temp.file("home/Documents/tree/mixed/c", "333");
  temp.file("home/Documents/tree/mixed/Tool.app/Contents/x", "");
  temp.file("home/Documents/tree/hidden/.secret", "");
  temp.file("home/Documents/tree/hidden/.DS_Store", "");
  temp.file("home/Documents/tree/holds/proj/Cargo.toml", "[package]");
  // In "mixed" the three files hold 1 + 2 + 3 = 6 bytes, and the package counts as a fourth file,
  // which marks the summary as limited without a reason. In the last two folders the refused entry
  // gives the reason and adds nothing to the count.
  const struct {
    const char* folder;
    std::uint64_t files;
    std::uint64_t size;
    bool limited;
    json reason;
  } folders[] = {
      {"empty", 0, 0, false, nullptr},
      {"mixed", 4, 6, true, nullptr},
      {"hidden", 0, 0, true, "assistant_path_denied"},
      {"holds", 0, 0, true, "assistant_project_opaque"},
  };
  for (const auto& c : folders) {
    const auto item = stat_json(tree() / c.folder, true, true);
    ASSERT_TRUE(item.is_object()) << c.folder << ": " << item;
    EXPECT_EQ(item["fileCount"], c.files) << c.folder;
    EXPECT_EQ(item["size"], c.size) << c.folder;
    EXPECT_FALSE(item["sizeUnknown"].get<bool>()) << c.folder;
    EXPECT_EQ(item["summaryLimited"], c.limited) << c.folder;
    EXPECT_EQ(item["summaryReason"], c.reason) << c.folder;
  }
  // Without a summary a folder is just described.
  const auto plain = stat_json(tree() / "mixed", true, false);
  EXPECT_TRUE(plain["fileCount"].is_null());
  EXPECT_TRUE(plain["sizeUnknown"].get<bool>());
}

TEST_F(Listings, StatisticsStopAtTwoThousandFiles) {
  files("many/", 2'500);
  const auto item = stat_json(tree() / "many", true, true);
  EXPECT_EQ(item["fileCount"], 2'000u);
  EXPECT_TRUE(item["summaryLimited"].get<bool>());
  // Reaching the cap has a reason of its own, which tells it from a refused entry.
  EXPECT_EQ(item["summaryReason"], "assistant_measure_limited");
}

TEST_F(Listings, DescendPackageAndProjectMatrix) {
  temp.file("home/Documents/tree/Tool.app/Contents/x", "");
  temp.file("home/Documents/tree/proj/Cargo.toml", "[package]");
  temp.file("home/Documents/tree/f.txt", "abc");
  // Going into a package or a project is refused outright, while describing one works. In a
  // summary the package is marked as limited with a reason, but the project has neither a count
  // nor a reason.
  EXPECT_EQ(stat_reply(tree() / "Tool.app", true, false), "assistant_path_denied");
  const auto package = stat_json(tree() / "Tool.app", false, true);
  EXPECT_EQ(package["kind"], "bundle");
  EXPECT_EQ(package["summaryReason"], "assistant_bundle_denied");
  EXPECT_TRUE(package["summaryLimited"].get<bool>());
  EXPECT_TRUE(package["fileCount"].is_null());
  EXPECT_EQ(stat_reply(tree() / "proj", true, false), "assistant_project_opaque");
  const auto project = stat_json(tree() / "proj", false, true);
  EXPECT_TRUE(project["project"].get<bool>());
  EXPECT_TRUE(project["fileCount"].is_null());
  EXPECT_TRUE(project["summaryReason"].is_null());
  const auto file = stat_json(tree() / "f.txt", false, true);
  EXPECT_EQ(file["size"], 3u);
  EXPECT_TRUE(file["fileCount"].is_null());
  EXPECT_FALSE(file["sizeUnknown"].get<bool>());
  // The root folder lies outside the granted roots, so even a plain description is refused.
  EXPECT_EQ(stat_reply("/", false, false), "assistant_path_denied");
  // Every key, in order.
  const auto text = json::parse(stat_reply(tree() / "f.txt", false, false)).get<std::string>();
  // Each search starts at the previous hit, so a key that came too early in the text is not found
  // and the assertion fails.
  std::size_t at = 0;
  for (const char* key : {"path", "name", "kind", "size", "modified", "extension", "stamp", "fileCount",
                          "summaryLimited", "sizeUnknown", "packageConfirmed", "project", "summaryReason"}) {
    const auto found = text.find("\"" + std::string(key) + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " missing or out of order in " << text;
    at = found;
  }
  EXPECT_NE(text.find("\"fileCount\":null"), std::string::npos);
}

TEST_F(Listings, ARootThatIsAProjectIsMeasured) {
  temp.file("home/Documents/tree/proj/Cargo.toml", "[package]");
  temp.file("home/Documents/tree/proj/main.rs", "fn");
  {
    // The block ends the lock before stat_json() runs, since the command needs the session as
    // well.
    auto open = assistant.session()->lock();
    auto& roots = (**open)->store.roots;
    // Documents remains a root too, so it is the entry of its own that opens the project. The
    // folder is then reported as no project, and both of its files are counted.
    roots.insert(roots.begin(), tree() / "proj");
  }
  const auto item = stat_json(tree() / "proj", true, true);
  ASSERT_TRUE(item.is_object()) << item;
  EXPECT_FALSE(item["project"].get<bool>());
  EXPECT_EQ(item["fileCount"], 2u);
}

TEST_F(Listings, ASummaryDuringAListIsBusy) {
  files("", 3);
  temp.folder("home/Documents/tree/sub");
  // Holds the walk before its first entry, so the activity's slot is taken for as long as the test
  // needs.
  Latch latch(1);
  std::promise<std::string> first;
  list(assistant, workers, {{}, tree().native(), false, 0, {}}, std::nullopt, "run",
       [&](const Outcome& outcome) { first.set_value(outcome ? "listed" : outcome.error()); }, {{}, latch.hook()});
  latch.wait_reached();
  // A summary walks the folder and uses the same slot as a listing of that activity.
  EXPECT_EQ(stat_reply(tree() / "sub", true, true), "assistant_scan_busy");
  // Without a summary the slot is not needed.
  EXPECT_NE(stat_reply(tree() / "sub", true, false), "assistant_scan_busy");
  // The listing cannot answer while it is held, so the release has to come before get().
  latch.release();
  EXPECT_EQ(first.get_future().get(), "listed");
  workers->join();
}

TEST_F(Listings, WithoutASessionNothingIsListed) {
  {
    auto open = assistant.session()->lock();
    (**open).reset();
  }
  // The activity is still registered, so the refusal comes from the missing session and is not
  // reported as a stop.
  EXPECT_EQ(list_reply(workers, tree(), false, "run"), "assistant_path_denied");
  EXPECT_EQ(stat_reply(tree(), true, false), "assistant_path_denied");
}

TEST_F(Listings, RevealShowsTheConfinedItemAfterTheWork) {
  temp.file("home/Documents/tree/a.txt", "a");
  temp.file("home/outside.txt", "");
  std::vector<fs::path> shown;
  const auto reveal_reply = [&](const std::string& path) {
    return velun_test::answer([&](Reply reply) {
      // The callback takes the place of the file manager and records what it is asked to show.
      reveal(assistant, workers, path, "run", [&](const fs::path& item) { shown.push_back(item); },
             std::move(reply));
    });
  };
  EXPECT_EQ(reveal_reply("~/Documents/tree/a.txt"), "null");
  EXPECT_EQ(shown, std::vector<fs::path>{tree() / "a.txt"});
  // The file exists but lies outside the roots. The count below stays at one, which shows that the
  // callback was not reached.
  EXPECT_EQ(reveal_reply((home / "outside.txt").native()), "assistant_path_denied");
  EXPECT_EQ(shown.size(), 1u);
}

TEST(DiskSpace, TheHomeVolumesFreeBytes) {
  velun_test::TempFolder temp;
  velun_test::HomeAt at{temp.path()};
  // Called directly, without an assistant or a session; the home folder alone decides which volume
  // is measured.
  auto free = presentation::commands::assistant_disk_space();
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(*free, 0u);
}

}  // namespace
}  // namespace velun_lib::assistant::listing
