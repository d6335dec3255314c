// The protected-copy check: every copy record is examined against the disk,
// what changed is stored, records whose original has been gone for the
// whole window are dropped, and the records whose cloud copy must not be
// deleted are the answer.
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <utility>

#include "assistant/assistant.hpp"
#include "assistant/confinement.hpp"
#include "assistant/copies.hpp"
#include "assistant/persistence.hpp"
#include "velun_platform/files.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace {

constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kMissing = "missing";
constexpr std::string_view kTrash = "trash";

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// Milliseconds from since to now; a time in the future counts as none.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) { return now > since ? now - since : 0; }

// A record of unknown reason does not expire, however old its date. With a window of W ms, a
// record dated T expires at exactly T + W, the same moment at which protects() turns false.
bool expired(const CopyRecord& record, std::uint64_t now) {
  return record.unavailable_at && elapsed(now, *record.unavailable_at) >= kProtectionWindowMs &&
         record.reason != kUnknown;
}

// An unknown reason protects without a time limit, since the original may be lost. Otherwise only
// a dated record inside its window protects; one without a date has its original in place.
bool protects(const CopyRecord& record, std::uint64_t now) {
  if (record.reason == kUnknown) return true;
  return record.unavailable_at && elapsed(now, *record.unavailable_at) < kProtectionWindowMs;
}

// The roots whose records can be judged: on a local volume and still a
// folder (not a link put in its place).
std::vector<std::filesystem::path> usable_roots(const Session& copy) {
  std::vector<std::filesystem::path> out;
  for (const auto& root : copy.roots()) {
    // A root left out here makes the records below it unknown in examine(), so a disk that is not
    // mounted does not start their window.
    if (!volumes::local_path(root, copy.mounts)) continue;
    const auto found = files::status(root);
    if (found && found->kind == files::Kind::folder) out.push_back(root);
  }
  return out;
}

bool at_or_below(const std::filesystem::path& path, const std::filesystem::path& root) {
  return volumes::within(path, root);
}

// The first date is kept, so repeated checks do not restart the window: a record dated 1,000 and
// still missing at 5,000 stays dated 1,000.
void gone(CopyRecord& record, std::uint64_t now, std::string_view reason) {
  if (!record.unavailable_at) record.unavailable_at = now;
  record.reason = std::string(reason);
}

// Whether what the disk shows at the record's path is its original: a
// regular file of the same identity (edited in place or not).
bool is_original(const files::Status& found, const CopyRecord& record) {
  // Without a recorded original there is no identity to compare, so whatever lies at the path does
  // not count as the original.
  if (found.kind != files::Kind::regular || !record.original) return false;
  const auto seen = stamp_metadata(found);
  return seen && seen->identity == record.original->identity;
}

// Applies what the disk shows now to one record.
void examine(CopyRecord& record, const std::vector<std::filesystem::path>& usable, std::uint64_t now) {
  const std::filesystem::path path = record.path;
  const bool held = std::ranges::any_of(usable, [&](const auto& root) { return at_or_below(path, root); });
  if (!held) {
    // The date in unavailable_at is left alone. A record missing since 1,000 that turns unknown
    // and is later found missing again still counts from 1,000.
    record.reason = std::string(kUnknown);
    return;
  }
  const auto found = files::status(path);
  if (!found) {
    // Only "not found" proves that the original is gone; any other failure, such as a folder that
    // cannot be read, proves nothing.
    if (found.error().kind != files::Error::Kind::not_found) {
      record.reason = std::string(kUnknown);
      return;
    }
    // The trash reason survives while the path stays empty. Once unknown has replaced it, the next
    // check that finds nothing there records missing.
    gone(record, now, record.reason == kTrash ? kTrash : kMissing);
    return;
  }
  if (is_original(*found, record)) {
    // The original is back, so the window ends, and a later loss starts a new one with its own
    // date.
    record.unavailable_at.reset();
    record.reason.reset();
    return;
  }
  // Something else now occupies the path, which counts as missing even for a record marked trash.
  gone(record, now, kMissing);
}

}  // namespace

std::expected<std::vector<CopyRecord>, std::string> protected_copies_checked(Session& copy, std::uint64_t now,
                                                                             const Ticket& ticket,
                                                                             const persistence::Probe& probe) {
  // Callers take absence from the list as no protection, so an uncertain store gives an error and
  // not a list that may be too short.
  if (copy.store.protection_uncertain) return fail("assistant_protection_unknown");
  if (auto live = ticket.check(); !live) return std::unexpected(live.error());
  const auto usable = usable_roots(copy);
  std::vector<std::string> removals;
  std::vector<CopyRecord> changed;
  for (auto& record : copy.store.copy_journal) {
    if (auto live = ticket.check(); !live) return std::unexpected(live.error());
    // Expiry is judged on the stored state, before the disk is looked at. A record with an old
    // date that only now goes from unknown to missing is saved in this pass and removed by the
    // next check, though protects() already leaves it out of the answer.
    if (expired(record, now)) {
      removals.push_back(record.file_id);
      continue;
    }
    const CopyRecord before = record;
    examine(record, usable, now);
    // Copies are kept, not references, because erase_if below shifts the journal's elements.
    // Unchanged records are not written again.
    if (record != before) changed.push_back(record);
  }
  for (const auto& file_id : removals) {
    if (auto live = ticket.check(); !live) return std::unexpected(live.error());
    if (auto removed = persistence::remove_copy(copy, file_id, probe); !removed)
      return std::unexpected(removed.error());
  }
  const std::set<std::string> dropped(removals.begin(), removals.end());
  // The journal in memory is pruned only after every stored removal has succeeded; a failure or a
  // stop before this returns with the expired records still in it.
  std::erase_if(copy.store.copy_journal, [&](const CopyRecord& record) { return dropped.contains(record.file_id); });
  for (const auto& record : changed) {
    if (auto live = ticket.check(); !live) return std::unexpected(live.error());
    if (auto saved = persistence::save_copy(copy, record, probe); !saved) return std::unexpected(saved.error());
  }
  if (auto compacted = persistence::compact_index(copy, probe); !compacted) return std::unexpected(compacted.error());
  std::vector<CopyRecord> out;
  for (const auto& record : copy.store.copy_journal)
    if (protects(record, now)) out.push_back(record);
  return out;
}

void protected_copies(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                      std::optional<std::string> activity, Millis now, Answered<std::vector<CopyRecord>> done) {
  // The records travel beside the Outcome: the work fills this shared vector, and the completion
  // moves it out only when the Outcome holds no error.
  auto found = std::make_shared<std::vector<CopyRecord>>();
  auto work = [found, now = std::move(now)](Session& copy, const Ticket& ticket) -> Outcome {
    // The clock is read when the work runs, not when it is queued, so time spent waiting counts
    // towards the window.
    auto checked = protected_copies_checked(copy, now(), ticket);
    if (!checked) return std::unexpected(std::move(checked.error()));
    *found = std::move(*checked);
    return nullptr;
  };
  session_work_ticketed(assistant, workers, activity, std::move(work),
                        [found, done = std::move(done)](Outcome outcome) {
                          if (!outcome) return done(std::unexpected(std::move(outcome.error())));
                          done(std::move(*found));
                        });
}

namespace commands {

void assistant_protected_copies(Assistant& assistant, velun_shell::AppHandle& app,
                                std::optional<std::string> activity_id, Done<CopyRecords> done) {
  protected_copies(
      assistant, runtime_workers(app.runtime()), std::move(activity_id), [] { return now_ms(); },
      [done = std::move(done)](std::expected<std::vector<CopyRecord>, std::string> checked) {
        if (!checked) return done(std::unexpected(std::move(checked.error())));
        CopyRecords reply{std::move(*checked), "["};
        for (const auto& record : reply.records) {
          auto text = persistence::serialise_copy(record);
          // One record that cannot be written fails the whole reply, so a protected copy is not
          // silently left out.
          if (!text) return done(std::unexpected(std::move(text.error())));
          // A size of 1 means only the bracket is there, so the first record gets no comma: "["
          // becomes "[a", then "[a,b", and no records give "[]".
          if (reply.json.size() > 1) reply.json += ',';
          reply.json += *text;
        }
        reply.json += ']';
        done(std::move(reply));
      });
}

}  // namespace commands

}  // namespace velun_lib::assistant
