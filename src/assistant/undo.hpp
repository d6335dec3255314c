#pragma once
// Private to the assistant module (the command table includes it for the two
// command bodies): the undo journal of executed local changes, read by the
// page, undone newest first, repaired when a session opens.
//
// What callers may rely on:
// - Only the newest entry is undone; any other id is "assistant_undo_order"
//   and nothing changes. A failed undo keeps the entry as the newest.
// - A created folder goes to the Trash, never deleted, and only while it is
//   the same folder (identity) and holds nothing at all, hidden files
//   included ("assistant_folder_not_empty").
// - A move or rename goes back to exactly the recorded place, never over
//   anything there, and only while the object is the one journalled (its
//   stamp), held from the check to the move: an object swapped in under its
//   name answers "assistant_file_changed" and is moved back if it moved; any
//   other failure of that move answers "destination_exists".
//   Before it moves, a pending relocation of its own is saved; a stop or a
//   failed move removes it again and saves before the error is returned.
// - A tag change goes back to its `before` tags; when the file still has
//   them (the write never happened) only the entry goes.
// - Reconciliation drops only moves and renames that never happened (the
//   object still at `from` with the entry's stamp, nothing at `to`); every
//   check that cannot be made keeps the entry, and a journal that needs no
//   change is not written.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/content/content.hpp"
#include "assistant/moving.hpp"
#include "assistant/persistence.hpp"
#include "assistant/records.hpp"
#include "assistant/runtime.hpp"
#include "assistant/session.hpp"
#include "assistant/trash.hpp"
#include "assistant/work.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::assistant {

// Where an undo's effects go, for tests: the Trash a created folder is moved
// to, and the probe told every durable step. Besides the store's own steps
// the probe hears "folder trashed", "moved back" and "tags written".
struct UndoOptions {
  TrashOptions trash;
  persistence::Probe probe;
  // Test seam: runs after a move back's last check, just before it moves.
  BeforeMove before_move;
};

// A copy of the open session's undo journal, oldest first; refused at once
// with "assistant_disk_busy" while disk work runs, "file_io" when the
// session lock is poisoned, "assistant_path_denied" without a session.
std::expected<std::vector<JournalEntry>, std::string> read_journal(Assistant& assistant);

// Undoes the newest entry of the copy's journal when its id is id.
std::expected<void, std::string> undo_checked(Session& copy, std::string_view id, const Ticket& ticket,
                                              content::SharedPolicies& policies, const UndoOptions& options = {});

// The current stamp of a folder the assistant created, while it is still
// that folder (same identity, still a folder) and empty.
std::expected<Stamp, std::string> created_folder_stamp(const std::filesystem::path& path, const Stamp& recorded);

// Drops the journal entries of moves and renames that never happened, and
// saves only when one was dropped.
std::expected<void, std::string> reconcile_journal(Session& session, const persistence::Probe& probe = {});

// The undo command's work: the activity's ticket, the disk claim, then the
// session-work rules around one more ticket check and undo_checked.
void undo_entry(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string id,
                std::optional<std::string> activity, UndoOptions options, Reply reply);

// A journal as a reply: a JSON array of the entries' stored form.
struct JournalReply {
  std::string json;
  std::string to_json() const { return json; }
};

namespace commands {

// The open session's undo journal, oldest first.
std::expected<JournalReply, std::string> assistant_journal(Assistant& assistant);
// Undoes the newest journal entry, named by its id; replies null.
void assistant_undo(Assistant& assistant, velun_shell::AppHandle& app, const std::string& id,
                    std::optional<std::string> activity_id, Done<void> done);

}  // namespace commands

}  // namespace velun_lib::assistant
