#pragma once
// Private to the assistant module.
// Moving an approved object (a rename, a move, an undo's move back) so that
// only that object moves: it is held by its parent folder from the check
// on, compared with its approval again just before the rename, and what
// landed is compared once more after it.
//
// What callers may rely on:
// - `hold_approved` answers "assistant_file_changed" when the object at the
//   path is not the approved one (size, time or identity differ, or it is
//   gone), "file_io" when it cannot be read, "assistant_path_denied" for a
//   link or a path that cannot be walked.
// - `move_approved` moves nothing unless the entry still has the approved
//   stamp ("assistant_file_changed"); a taken target name is
//   MoveFailure::name_taken, any other refused rename MoveFailure::failed.
//   An object other than the approved one that took the entry's name after
//   that check, and moved instead, is moved back (MoveFailure::changed), as
//   is an object whose status cannot be read after the rename
//   (MoveFailure::failed); when even that fails it stays at the target and
//   `stranded` is set.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "assistant/platform/platform.hpp"
#include "assistant/records.hpp"

namespace velun_lib::assistant {

std::expected<platform::HeldEntry, std::string> hold_approved(const std::filesystem::path& path,
                                                              const Stamp& expected);

enum class MoveFailure { name_taken, failed, changed };
struct MoveError {
  MoveFailure failure = MoveFailure::failed;
  // An unapproved object that moved and could not be moved back.
  bool stranded = false;
};

// Test seam: runs after the last check, just before the rename.
using BeforeMove = std::function<void()>;

std::expected<void, MoveError> move_approved(const platform::HeldEntry& item, const Stamp& expected,
                                             const platform::Fd& folder, const std::string& name,
                                             const BeforeMove& before_move = {});

}  // namespace velun_lib::assistant
