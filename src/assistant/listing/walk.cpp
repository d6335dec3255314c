/*
 * Walks folders depth first from one start folder, using an explicit stack, and gathers the
 * matching items. scan_walk checks the request and resolves the start before Walk reads a folder;
 * read_folder then asks take_entry about the limits and the cursor, and lets examine skip, descend
 * into or accept the entry. Findings go both into the walk's own result and into the locked
 * partial one, so a runner that gives up waiting still has something to reply. Skips are counted
 * and the walk goes on; an error discards the walk's own result.
 */
#include <filesystem>
#include <utility>

#include "assistant/listing/listing.hpp"
#include "assistant/platform/platform.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::listing {
namespace {

namespace fs = std::filesystem;
using platform::Resource;

// The folders still to read; the one pushed last is read next.
struct Pending {
  fs::path folder;
  std::size_t depth = 0;
};

// How reading one folder ended.
enum class Flow { next_folder, end_walk };

class Walk {
 public:
  Walk(const ScanRequest& request, const ScanShared& shared, const ScanOptions& options,
       Filters::Bounds bounds, std::chrono::steady_clock::time_point start)
      : request_(request), shared_(shared), options_(options), bounds_(std::move(bounds)), start_(start) {}

  std::expected<Listing, std::string> run(fs::path start_folder) {
    std::vector<Pending> stack{{std::move(start_folder), 0}};
    while (!stack.empty()) {
      auto pending = std::move(stack.back());
      stack.pop_back();
      if (halted()) {
        result_.limited = true;
        break;
      }
      auto flow = read_folder(pending, stack);
      if (!flow) return std::unexpected(std::move(flow.error()));
      if (*flow == Flow::end_walk) break;
    }
    return std::move(result_);
  }

 private:
  // Asked before each folder and each entry, so a stop or the deadline takes effect between two
  // steps, not within one.
  bool halted() const { return shared_.stop->load() || options_.read() - start_ >= kScanDeadline; }

  std::expected<void, std::string> skip(const std::string& reason) {
    return record_skip(result_, *shared_.partial, reason);
  }

  // A local volume, or the skip that drops what lies elsewhere.
  std::expected<bool, std::string> local_or_skip(const fs::path& path) {
    // A volume property that cannot be read drops the path too, with that error as the reason;
    // only a failure to record the skip comes back as an error.
    const auto local = platform::resource_bool(path, Resource::volume_is_local);
    if (local && *local) return true;
    auto skipped = skip(local ? std::string("assistant_network_volume_skipped") : local.error());
    if (!skipped) return std::unexpected(std::move(skipped.error()));
    return false;
  }

  std::expected<Flow, std::string> read_folder(const Pending& pending, std::vector<Pending>& stack) {
    if (!velun_platform::text::valid_utf8(pending.folder.native()))
      return std::unexpected(std::string("assistant_path_denied"));
    // Resolved again at reading time, since the folder may have changed after it was pushed.
    auto confined = resolve(request_.roots, pending.folder.native(), true);
    if (!confined) return skipped_folder(confined.error());
    auto local = local_or_skip(*confined);
    if (!local) return std::unexpected(std::move(local.error()));
    if (!*local) return Flow::next_folder;
    auto entries = platform::read_directory(*confined);
    if (!entries) return skipped_folder(entries.error());
    while (auto entry = entries->next()) {
      auto taken = take_entry();
      // Both errors take_entry builds hold a Flow, so this dereference has a value.
      if (!taken) return *taken.error();
      if (!*taken) continue;
      auto examined = examine(*confined, pending.depth, *entry, stack);
      if (!examined) return std::unexpected(std::move(examined.error()));
    }
    return Flow::next_folder;
  }

  std::expected<Flow, std::string> skipped_folder(const std::string& reason) {
    if (auto skipped = skip(reason); !skipped) return std::unexpected(std::move(skipped.error()));
    return Flow::next_folder;
  }

  void end_early() {
    result_.limited = true;
    // The count of entries so far is the cursor: after 300 visited, the next page begins with the
    // 301st entry read. A recursive walk gets none, as a single count cannot restore its stack.
    if (!request_.recursive) result_.next_cursor = std::to_string(result_.visited);
  }

  // Counts the next entry in; false when the cursor passes over it. The
  // error side ends the reading of this folder with the walk's outcome.
  std::expected<bool, std::expected<Flow, std::string>> take_entry() {
    // Runs before the halt check, so a stop raised in the hook already applies to this entry.
    if (options_.before_entry) options_.before_entry();
    if (halted() || result_.visited >= shared_.visit_limit) {
      end_early();
      return std::unexpected(Flow::end_walk);
    }
    if (!request_.recursive) {
      // Reached only when a further entry turned up, so a folder with exactly kPageLimit matches
      // ends without a cursor. The refused entry is not counted and opens the next page.
      if (result_.items.size() >= kPageLimit) {
        end_early();
        return std::unexpected(Flow::end_walk);
      }
      // With cursor 2, the first two entries raise visited to 1 and 2 and are passed over; the
      // third gives 3 > 2 and is examined.
      return ++result_.visited > request_.cursor;
    }
    if (result_.items.size() >= shared_.search_limit) {
      result_.limited = true;
      return std::unexpected(Flow::end_walk);
    }
    ++result_.visited;
    return true;
  }

  std::expected<void, std::string> examine(const fs::path& folder, std::size_t depth,
                                           const std::expected<platform::DirectoryEntry, platform::SystemError>& entry,
                                           std::vector<Pending>& stack) {
    if (!entry) return skip("file_io");
    const auto name = entry->file_name();
    // The file manager's own bookkeeping: never shown, never worth a mention.
    if (name == ".DS_Store") return {};
    const auto path = folder / name;
    if (denied_components(path)) return skip("assistant_path_denied");
    const auto status = entry->metadata();
    if (!status) return skip("file_io");
    auto found = item_metadata(path, *status);
    if (!found) return skip(found.error());
    // Plain files need no volume check of their own here: their folder already passed it in
    // read_folder.
    if (found->kind != "file") {
      auto local = local_or_skip(path);
      if (!local) return std::unexpected(std::move(local.error()));
      if (!*local) return {};
    }
    if (request_.recursive) {
      if (found->project) {
        // The project counts as skipped because its contents stay unread, yet it still goes on to
        // accept and can be listed.
        if (auto skipped = skip("assistant_project_opaque"); !skipped) return skipped;
      } else if (found->kind == "folder") {
        // The start folder has depth 0. A folder found inside one at kDepthLimit can still be
        // listed but is not entered, which marks the result limited before accept copies that mark
        // to the partial result.
        if (depth < kDepthLimit) {
          stack.push_back({path, depth + 1});
        } else {
          result_.limited = true;
        }
      }
    }
    return accept(std::move(*found));
  }

  std::expected<void, std::string> accept(Item found) {
    auto partial = shared_.partial->lock();
    if (!partial) return std::unexpected(std::string("file_io"));
    if (request_.filters.matches(found, bounds_)) {
      (*partial)->items.push_back(found);
      // Moves the item away, so the copy into the partial result has to come first.
      result_.items.push_back(std::move(found));
    }
    (*partial)->visited = result_.visited;
    (*partial)->limited = result_.limited;
    return {};
  }

  const ScanRequest& request_;
  const ScanShared& shared_;
  const ScanOptions& options_;
  Filters::Bounds bounds_;
  std::chrono::steady_clock::time_point start_;
  Listing result_;
};

}  // namespace

// Keeps the partial result's skip counts in step with the walk's own, so a reply sent after the
// deadline names the same reasons. When the lock fails, "file_io" passes up through the callers
// and ends the walk.
std::expected<void, std::string> record_skip(Listing& result, Partial& partial, const std::string& reason) {
  ++result.skipped;
  ++result.skip_reasons[reason];
  auto shared = partial.lock();
  if (!shared) return std::unexpected(std::string("file_io"));
  (*shared)->visited = result.visited;
  ++(*shared)->skipped;
  ++(*shared)->skip_reasons[reason];
  return {};
}

std::expected<Listing, std::string> scan_walk(const ScanRequest& request, const ScanShared& shared,
                                              const ScanOptions& options) {
  if (request.cursor > kCursorLimit) return std::unexpected(std::string("invalid_request"));
  auto confined = resolve(request.roots, request.path, true);
  if (!confined) return std::unexpected(std::move(confined.error()));
  auto bounds = request.filters.bounds();
  if (!bounds) return std::unexpected(std::move(bounds.error()));
  // The walk's clock starts here, after the checks, and not when bounded_scan queued the task.
  Walk walk(request, shared, options, *bounds, options.read());
  return walk.run(std::move(*confined));
}

}  // namespace velun_lib::assistant::listing
