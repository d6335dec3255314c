// The undo journal as the page sees it, its repair when a session opens,
// and the two command bodies.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "assistant/confinement.hpp"
#include "assistant/copies.hpp"
#include "assistant/undo.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

bool utf8(std::string_view text) { return velun_platform::text::valid_utf8(text); }

// Whether nothing at all is at path: only a missing name counts, any other
// failure leaves the question open.
bool nothing_at(const std::filesystem::path& path) {
  const auto found = files::status(path);
  return !found && found.error().kind == files::Error::Kind::not_found;
}

// A move or rename that was journalled and never carried out: the object is
// still at `from` as it was, its target folder is there and its target name
// free. Created folders and tag changes (from and to the same path) never
// pass, and neither does any entry a check cannot be made for.
bool never_happened(const Session& session, const JournalEntry& entry) {
  if (!utf8(entry.from) || !session.resolve(entry.from, false)) return false;
  const std::filesystem::path to = entry.to;
  const auto parent = to.parent_path();
  if (parent.empty() || parent == to || !utf8(parent.native()) || !session.resolve(parent.native(), true))
    return false;
  if (!nothing_at(to)) return false;
  const auto now = stamp(entry.from);
  return now && *now == entry.stamp;
}

}  // namespace

std::expected<std::vector<JournalEntry>, std::string> read_journal(Assistant& assistant) {
  // The journal is what disk work is changing: never wait for it.
  if (assistant.disk_busy()) return fail("assistant_disk_busy");
  auto guard = assistant.session()->lock();
  if (!guard) return fail("file_io");
  if (!**guard) return fail("assistant_path_denied");
  return (**guard)->store.journal;
}

std::expected<void, std::string> reconcile_journal(Session& session, const persistence::Probe& probe) {
  // The checks read the roots and the disk, never the journal being thinned.
  const auto dropped =
      std::erase_if(session.store.journal, [&](const JournalEntry& entry) { return never_happened(session, entry); });
  if (dropped == 0) return {};
  return session.save(probe);
}

void undo_entry(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string id,
                std::optional<std::string> activity, UndoOptions options, Reply reply) {
  auto work = [id = std::move(id), options = std::move(options), policies = assistant.policies()](
                  Session& copy, const Ticket& ticket) -> Outcome {
    if (auto live = ticket.check(); !live) return std::unexpected(std::move(live.error()));
    if (auto undone = undo_checked(copy, id, ticket, *policies, options); !undone)
      return std::unexpected(std::move(undone.error()));
    return nullptr;
  };
  session_work_ticketed(assistant, workers, activity, std::move(work), std::move(reply));
}

namespace commands {

std::expected<JournalReply, std::string> assistant_journal(Assistant& assistant) {
  auto journal = read_journal(assistant);
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto text = persistence::serialise_entries(*journal);
  if (!text) return std::unexpected(std::move(text.error()));
  return JournalReply{std::move(*text)};
}

void assistant_undo(Assistant& assistant, velun_shell::AppHandle& app, const std::string& id,
                    std::optional<std::string> activity_id, Done<void> done) {
  undo_entry(assistant, runtime_workers(app.runtime()), id, std::move(activity_id), UndoOptions{},
             [done = std::move(done)](Outcome outcome) {
               if (!outcome) return done(std::unexpected(std::move(outcome.error())));
               done({});
             });
}

}  // namespace commands

}  // namespace velun_lib::assistant
