// Undoing the newest journal entry: a created folder to the Trash, a move or
// rename back to where it came from, a tag change back to its old tags.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "assistant/confinement.hpp"
#include "assistant/consent.hpp"
#include "assistant/copies.hpp"
#include "assistant/platform/platform.hpp"
#include "assistant/tags.hpp"
#include "assistant/undo.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace {

using Done = std::expected<void, std::string>;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

bool utf8(std::string_view text) { return velun_platform::text::valid_utf8(text); }

// The last entry goes and the session is saved: the end of every undo.
Done forget_newest(Session& copy, const persistence::Probe& probe) {
  copy.store.journal.pop_back();
  return copy.save(probe);
}

// A pending relocation taken back after a stop or a failed move; the code
// given is the result unless the save fails.
Done withdraw_relocation(Session& copy, const persistence::Probe& probe, const char* code) {
  copy.store.source_relocations.pop_back();
  if (auto saved = copy.save(probe); !saved) return saved;
  return fail(code);
}

Done undo_created_folder(Session& copy, const JournalEntry& entry, const std::filesystem::path& current,
                         const Ticket& ticket, const UndoOptions& options) {
  auto now = created_folder_stamp(current, entry.stamp);
  if (!now) return std::unexpected(std::move(now.error()));
  if (auto live = ticket.check(); !live) return live;
  if (auto trashed = trash(current, *now, options.trash); !trashed) return trashed;
  persistence::steps::done(options.probe, "folder trashed");
  return forget_newest(copy, options.probe);
}

Done undo_move(Session& copy, const JournalEntry& entry, const std::filesystem::path& current, const Ticket& ticket,
               content::SharedPolicies& policies, const UndoOptions& options) {
  const std::filesystem::path from = entry.from;
  const auto parent = from.parent_path();
  if (parent.empty() || parent == from || !utf8(parent.native())) return fail("assistant_path_denied");
  // Only checked: the object goes back to the recorded place itself.
  auto container = copy.resolve(parent.native(), true);
  if (!container) return std::unexpected(std::move(container.error()));
  // The object and the folder it goes back to are held from here on.
  auto held = hold_approved(current, entry.stamp);
  if (!held) return std::unexpected(std::move(held.error()));
  auto place = platform::directory(parent);
  if (!place) return fail("destination_exists");
  if (auto live = ticket.check(); !live) return live;
  const auto facts = content_facts(copy);
  if (auto checked = content::preflight(policies, facts); !checked) return checked;
  auto keys = content::source_keys(policies, facts, current);
  if (!keys) return std::unexpected(std::move(keys.error()));

  JournalEntry relocation = entry;
  relocation.from = current.native();
  relocation.to = entry.from;
  relocation.source_keys = std::move(*keys);
  copy.store.source_relocations.push_back(std::move(relocation));
  if (auto saved = copy.save(options.probe); !saved) return saved;

  if (ticket.stopped()) return withdraw_relocation(copy, options.probe, "assistant_stopped");
  const auto moved = move_approved(*held, entry.stamp, *place, from.filename().native(), options.before_move);
  if (!moved) {
    if (moved.error().failure == MoveFailure::changed)
      return withdraw_relocation(copy, options.probe, "assistant_file_changed");
    // Whatever else kept the object from going back (the place taken, a
    // folder gone, a volume that cannot rename exclusively), the page hears
    // that its old place is not free.
    return withdraw_relocation(copy, options.probe, "destination_exists");
  }
  persistence::steps::done(options.probe, "moved back");

  if (auto rewritten = rewrite_copy_sources(copy, entry.to, from, options.probe); !rewritten) return rewritten;
  if (auto forgotten = forget_newest(copy, options.probe); !forgotten) return forgotten;
  return content::rewrite_sources(policies, content_facts(copy), entry.to, from);
}

Done undo_tags(Session& copy, const JournalEntry& entry, const std::filesystem::path& current, const Ticket& ticket,
               const UndoOptions& options) {
  // The descriptor closes when it goes out of scope, on every path.
  auto file = platform::open_file(current);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto status = files::status(*file);
  if (!status) return fail("file_io");
  auto now = stamp_metadata(*status);
  if (!now) return std::unexpected(std::move(now.error()));
  if (*now != entry.stamp) return fail("assistant_file_changed");
  auto tags = read_tags(*file);
  if (!tags) return std::unexpected(std::move(tags.error()));
  const auto& change = *entry.tags;
  if (*tags != change.after && *tags != change.before) return fail("assistant_file_changed");
  if (auto live = ticket.check(); !live) return live;
  // Tags still as before: the change was journalled but never written.
  if (*tags != change.before) {
    if (auto written = write_tags(*file, change.before); !written) return written;
    persistence::steps::done(options.probe, "tags written");
  }
  return forget_newest(copy, options.probe);
}

}  // namespace

std::expected<Stamp, std::string> created_folder_stamp(const std::filesystem::path& path, const Stamp& recorded) {
  const auto found = files::status(path);
  if (!found) return fail("file_io");
  auto now = stamp_metadata(*found);
  if (!now) return now;
  // Size and time change with every entry added or removed: only the
  // identity tells that it is still the folder that was made.
  if (now->identity != recorded.identity || found->kind != files::Kind::folder) return fail("assistant_file_changed");
  auto listing = platform::read_directory(path);
  if (!listing) return fail("file_io");
  auto first = listing->next();
  if (!first) return now;
  if (!*first) return fail("file_io");
  return fail("assistant_folder_not_empty");
}

std::expected<void, std::string> undo_checked(Session& copy, std::string_view id, const Ticket& ticket,
                                              content::SharedPolicies& policies, const UndoOptions& options) {
  if (copy.store.journal.empty() || copy.store.journal.back().id != id) return fail("assistant_undo_order");
  const JournalEntry entry = copy.store.journal.back();
  if (!utf8(entry.to)) return fail("assistant_path_denied");
  auto current = copy.resolve(entry.to, false);
  if (!current) return std::unexpected(std::move(current.error()));
  if (entry.created_folder) return undo_created_folder(copy, entry, *current, ticket, options);
  auto now = stamp(*current);
  if (!now) return std::unexpected(std::move(now.error()));
  if (*now != entry.stamp) return fail("assistant_file_changed");
  if (entry.tags) return undo_tags(copy, entry, *current, ticket, options);
  return undo_move(copy, entry, *current, ticket, policies, options);
}

}  // namespace velun_lib::assistant
