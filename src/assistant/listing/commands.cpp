/*
 * Carries out the list, stat and reveal requests in two stages. A read stage works on a session
 * copy through session_read_for, and a follow-up stage gets its outcome, then walks, measures or
 * shows, and replies. The outcome of the read says only whether it worked, so its result passes to
 * the second stage through a shared pointer that both closures hold. Walks go through
 * scan_in_slot, and the command functions at the end adapt arguments and replies to these steps.
 */
#include <nlohmann/json.hpp>

#include "assistant/listing/listing.hpp"
#include "downloads/downloads.hpp"
#include "velun_platform/text.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant::listing {
namespace {

namespace fs = std::filesystem;

Outcome failure(std::string code) { return std::unexpected(std::move(code)); }

// A reply that carries JSON text as a JSON string, for the commands that
// write their own.
Outcome text_outcome(std::expected<std::string, std::string> text) {
  if (!text) return failure(std::move(text.error()));
  // The text is not parsed here: it becomes one JSON string value, which text_reply takes out
  // again unchanged.
  return nlohmann::json(std::move(*text));
}

template <class T>
using Done = commands::Done<T>;

// One item's JSON text: the form a listing gives its items.
std::expected<std::string, std::string> item_text(const Item& item) {
  // Wrapping the item in a listing of one reuses the text checks and key order of listing_json, so
  // a stat reply and a list reply describe an item alike.
  Listing one;
  one.items.push_back(item);
  auto text = listing_json(one);
  if (!text) return text;
  // Parsed as ordered_json because the plain json type would sort the keys when dumped.
  return nlohmann::ordered_json::parse(*text)["items"][0].dump();
}

// Only for work whose success value is a JSON string, as text_outcome makes it: get throws on
// another type, such as the null that reveal replies with.
Reply text_reply(Done<JsonText> done) {
  return [done = std::move(done)](const Outcome& outcome) {
    if (!outcome) return done(std::unexpected(outcome.error()));
    done(JsonText{outcome->get<std::string>()});
  };
}

// The walk in the activity's slot, raced against a fresh ticket.
void scan_in_slot(Assistant& assistant, const std::shared_ptr<Workers>& workers, ScanRequest request,
                  const std::optional<std::string>& activity, const ScanOptions& options,
                  std::function<Outcome(Listing)> finish, Reply reply) {
  // Failing to get the ticket or the slot replies at once, before any work is queued. The slot is
  // only looked up here; bounded_scan is what takes it.
  auto ticket = assistant.ticket_for(activity);
  if (!ticket) return reply(failure(std::move(ticket.error())));
  auto slot = assistant.scan_slot_for(activity);
  if (!slot) return reply(failure(std::move(slot.error())));
  // The body holds its own copies of the request, slot, ticket and options, since this function
  // may return before it runs. finish is called inside the body too, so its work falls under the
  // same ticket as the walk.
  auto body = [workers, request = std::move(request), slot = *slot, ticket = *ticket, options,
               finish = std::move(finish)]() -> Outcome {
    auto listing = bounded_scan(workers, request, slot, ticket, options);
    if (!listing) return failure(std::move(listing.error()));
    return finish(std::move(*listing));
  };
  cancellable(workers, *ticket, std::move(body), std::move(reply));
}

}  // namespace

// Finds the roots for the scope first, then walks. assistant is captured by reference and must
// outlive both stages, whereas workers is held by shared pointer.
void list(Assistant& assistant, const std::shared_ptr<Workers>& workers, ScanRequest request,
          std::optional<std::vector<std::string>> scope, std::optional<std::string> activity, Reply reply,
          ScanOptions options) {
  // Filled by read and emptied by walk, which touches it only after a successful outcome.
  auto roots = std::make_shared<std::vector<fs::path>>();
  // Shared rather than moved into the work: the scope is read once.
  auto scoped = std::make_shared<const std::optional<std::vector<std::string>>>(std::move(scope));
  auto read = [roots, scoped](Session& copy) -> Outcome {
    auto found = read_roots(copy, *scoped);
    if (!found) return failure(std::move(found.error()));
    *roots = std::move(*found);
    return nullptr;
  };
  // Good for one call only, as it moves the roots and the request out of its captures.
  auto walk = [&assistant, workers, request = std::move(request), activity, roots, options,
               reply](Outcome outcome) mutable {
    if (!outcome) return reply(std::move(outcome));
    // Replaces any roots the caller put in the request.
    request.roots = std::move(*roots);
    scan_in_slot(assistant, workers, std::move(request), activity, options,
                 [](Listing listing) { return text_outcome(listing_json(listing)); }, std::move(reply));
  };
  session_read_for(assistant, workers, activity, std::move(read), std::move(walk));
}

// The read stage finds the item and the roots used. measure then either replies through finish at
// once or walks the folder, adds the summary and replies through finish.
void stat(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path, bool descend, bool summary,
          std::optional<std::vector<std::string>> scope, std::optional<std::string> activity, Reply reply,
          ScanOptions options) {
  // The request's own ticket: its last check covers the whole request.
  auto whole = assistant.ticket_for(activity);
  if (!whole) return reply(failure(std::move(whole.error())));
  auto stated = std::make_shared<Stated>();
  auto scoped = std::make_shared<const std::optional<std::vector<std::string>>>(std::move(scope));
  auto read = [stated, path = std::move(path), descend, scoped](Session& copy) -> Outcome {
    auto found = stat_item_scoped_for(copy, path, descend, *scoped);
    if (!found) return failure(std::move(found.error()));
    *stated = std::move(*found);
    return nullptr;
  };
  // Both ways to a successful reply pass through here, so a request stopped during the read or the
  // walk gets the ticket's error even when its item is complete.
  auto finish = [ticket = *whole](Item item) -> Outcome {
    if (auto live = ticket.check(); !live) return failure(std::move(live.error()));
    return text_outcome(item_text(item));
  };
  auto measure = [&assistant, workers, summary, activity, stated, options, finish,
                  reply](Outcome outcome) mutable {
    if (!outcome) return reply(std::move(outcome));
    Item& item = stated->item;
    // Without summary a bundle goes out as the read stage left it, with no reason set.
    if (summary && item.kind == "bundle") {
      // A package is one opaque whole: nothing inside it is read.
      item.summary_limited = true;
      item.size_unknown = true;
      item.summary_reason = "assistant_bundle_denied";
    }
    // Only a plain folder goes on to the walk. With summary true, a file, a bundle and a software
    // project all reply here, the project without a summary reason from this function.
    if (!summary || item.kind != "folder" || item.project) return reply(finish(std::move(item)));
    // item_metadata checks only the last name of the path, so a parent folder's name may still not
    // be UTF-8.
    if (!velun_platform::text::valid_utf8(item.path)) return reply(failure("assistant_path_denied"));
    // A recursive walk from cursor 0 with empty filters, so no condition narrows what the summary
    // is made from.
    ScanRequest request{stated->roots, item.path, true, 0, {}};
    // The closure shares stated, which keeps the item alive until the walk's listing has been
    // added to it.
    scan_in_slot(assistant, workers, std::move(request), activity, options,
                 [stated, finish](Listing listing) {
                   summarise(stated->item, listing);
                   return finish(stated->item);
                 },
                 std::move(reply));
  };
  session_read_for(assistant, workers, activity, std::move(read), std::move(measure));
}

// The path is resolved in the read stage, and show runs only in the follow-up, once resolving has
// succeeded.
void reveal(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path,
            std::optional<std::string> activity, std::function<void(const fs::path&)> show, Reply reply) {
  auto resolved = std::make_shared<fs::path>();
  auto read = [resolved, path = std::move(path)](Session& copy) -> Outcome {
    auto found = copy.resolve(path, false);
    if (!found) return failure(std::move(found.error()));
    *resolved = std::move(*found);
    return nullptr;
  };
  auto shown = [resolved, show = std::move(show), reply](Outcome outcome) {
    if (!outcome) return reply(std::move(outcome));
    // The URL itself is not used. The call tests that the path can be made into one, because show
    // returns nothing and could not report that failure.
    if (auto url = downloads::macos::file_url(*resolved); !url) return reply(failure(std::move(url.error())));
    show(*resolved);
    reply(nullptr);
  };
  session_read_for(assistant, workers, activity, std::move(read), std::move(shown));
}

namespace commands {

// The roots start empty because list fills them in. read_filters copies the filter texts without
// parsing the numbers in them.
void assistant_list(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path, bool recursive,
                    std::uint64_t cursor, const nlohmann::json& filters,
                    std::optional<std::vector<std::string>> scope, std::optional<std::string> activity_id,
                    Done<JsonText> done) {
  ScanRequest request{{}, path, recursive, cursor, read_filters(filters)};
  list(assistant, runtime_workers(app.runtime()), std::move(request), std::move(scope), std::move(activity_id),
       text_reply(std::move(done)));
}

void assistant_stat(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path, bool descend,
                    std::optional<bool> summary, std::optional<std::vector<std::string>> scope,
                    std::optional<std::string> activity_id, Done<JsonText> done) {
  // An absent summary counts as false, so no walk is made.
  stat(assistant, runtime_workers(app.runtime()), path, descend, summary.value_or(false), std::move(scope),
       std::move(activity_id), text_reply(std::move(done)));
}

void assistant_reveal(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                      std::optional<std::string> activity_id, Done<void> done) {
  reveal(assistant, runtime_workers(app.runtime()), path, std::move(activity_id),
         [](const fs::path& item) { downloads::macos::reveal(item); },
         [done = std::move(done)](Outcome outcome) {
           // The null of a successful reveal carries nothing, so it is dropped and done gets an
           // empty success.
           if (!outcome) return done(std::unexpected(std::move(outcome.error())));
           done({});
         });
}

}  // namespace commands
}  // namespace velun_lib::assistant::listing
