#pragma once
// How the assistant looks into granted folders within fixed bounds: one
// folder page by page or a search of a tree (a Listing), one item with an
// optional summary of a folder's contents, and the small read commands
// around approved changes (a rename's final name, showing an item, its
// tags, the free space of the home volume).
//
// What callers may rely on:
// - A walk reads no more than 10,000 entries, returns at most 200 items per
//   page and 2,000 per search, reads folders of depth 0 to 5, and replies
//   within 3 seconds of its start; whatever it could not show is counted by
//   reason, never an error.
// - One walk per scan slot at a time: the slot is taken by one atomic swap
//   ("assistant_scan_busy" when held) and freed only when the walk's own
//   blocking task ends, which may be after its reply.
// - A walk never follows a link and never enters a package or a software
//   project; it keeps no state between requests (paging is the cursor).
// - The clocks of the two 3-second deadlines are the steady clock unless a
//   test gives another.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assistant/assistant.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::assistant::listing {

// The search conditions the page sends, as texts; the empty text is no
// condition.
struct Filters {
  std::string name_contains;
  std::string extensions;  // comma-separated
  std::string min_size;
  std::string max_size;
  std::string modified_before;  // milliseconds since the epoch
  std::string modified_after;

  struct Bounds {
    std::optional<std::uint64_t> min_size;
    std::optional<std::uint64_t> max_size;
    std::optional<std::uint64_t> modified_before;
    std::optional<std::uint64_t> modified_after;
  };
  // The four numeric texts as bounds; "invalid_request" for the first one
  // that is not an unsigned decimal integer below 2^64 (one leading "+"
  // allowed).
  std::expected<Bounds, std::string> bounds() const;
  // Whether the item passes every condition.
  bool matches(const Item& item, const Bounds& bounds) const;
};

// The filters from their command value (an object of the six keys or an
// array of up to six texts, already checked by the command layer).
Filters read_filters(const nlohmann::json& value);
// One numeric bound's text; nothing when it is not a valid one.
std::optional<std::optional<std::uint64_t>> read_bound(std::string_view text);

inline constexpr std::uint64_t kVisitLimit = 10'000;
inline constexpr std::uint64_t kSearchLimit = 2'000;
inline constexpr std::size_t kPageLimit = 200;
inline constexpr std::uint64_t kCursorLimit = 10'000;
inline constexpr std::size_t kDepthLimit = 5;
inline constexpr std::chrono::seconds kScanDeadline{3};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What tests replace: the clock both deadlines read, and a step run before
// each entry the walk takes (to hold a walk where a test wants it).
struct ScanOptions {
  Clock now;
  std::function<void()> before_entry;
  std::chrono::steady_clock::time_point read() const {
    return now ? now() : std::chrono::steady_clock::now();
  }
};

using Partial = velun_shell::PoisonLock<Listing>;

// What one walk shares with its runner.
struct ScanShared {
  std::shared_ptr<Partial> partial = std::make_shared<Partial>();
  Flag stop = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t visit_limit = kVisitLimit;
  std::uint64_t search_limit = kSearchLimit;
};

struct ScanRequest {
  std::vector<std::filesystem::path> roots;
  std::string path;
  bool recursive = false;
  std::uint64_t cursor = 0;
  Filters filters;
};

// Counts one skip in the result and in the partial result; "file_io" when
// the partial result's lock is poisoned.
std::expected<void, std::string> record_skip(Listing& result, Partial& partial, const std::string& reason);

// The walk itself, on the calling thread.
std::expected<Listing, std::string> scan_walk(const ScanRequest& request, const ScanShared& shared,
                                              const ScanOptions& options = {});

// The runner: takes the slot, starts the walk as a blocking job of workers
// (the job frees the slot when the walk returns) and waits for it at most
// 3 seconds, then replies from the partial result. A stopped ticket ends the
// wait with "assistant_stopped" and stops the walk.
std::expected<Listing, std::string> bounded_scan(const std::shared_ptr<Workers>& workers, ScanRequest request,
                                                 const Flag& slot, const Ticket& ticket,
                                                 const ScanOptions& options = {});

// The stat stage on a session copy: the roots used and the Item of path.
struct Stated {
  std::vector<std::filesystem::path> roots;
  Item item;
};
std::expected<Stated, std::string> stat_item_scoped_for(const Session& session, std::string_view path, bool descend,
                                                        const std::optional<std::vector<std::string>>& scope);
// Fills the summary of a folder item from the walk's listing.
void summarise(Item& item, const Listing& listing);

// A reply already written as JSON text.
struct JsonText {
  std::string text;
  std::string to_json() const { return text; }
};

// The command work with its workers given (the commands use the run time's).
void list(Assistant& assistant, const std::shared_ptr<Workers>& workers, ScanRequest request,
          std::optional<std::vector<std::string>> scope, std::optional<std::string> activity, Reply reply,
          ScanOptions options = {});
void stat(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path, bool descend, bool summary,
          std::optional<std::vector<std::string>> scope, std::optional<std::string> activity, Reply reply,
          ScanOptions options = {});
// Shows the item in the file manager after the blocking work (launcher:
// where it is shown).
void reveal(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path,
            std::optional<std::string> activity, std::function<void(const std::filesystem::path&)> show,
            Reply reply);

namespace commands {

template <class T>
using Done = std::function<void(std::expected<T, std::string>)>;

// One folder's page (recursive false) or a search below it, as a Listing.
void assistant_list(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path, bool recursive,
                    std::uint64_t cursor, const nlohmann::json& filters,
                    std::optional<std::vector<std::string>> scope, std::optional<std::string> activity_id,
                    Done<JsonText> done);
// One item, with a summary of a folder's contents on request.
void assistant_stat(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path, bool descend,
                    std::optional<bool> summary, std::optional<std::vector<std::string>> scope,
                    std::optional<std::string> activity_id, Done<JsonText> done);
// Shows the item in the file manager (else opens its folder).
void assistant_reveal(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                      std::optional<std::string> activity_id, Done<void> done);
}  // namespace commands
}  // namespace velun_lib::assistant::listing
