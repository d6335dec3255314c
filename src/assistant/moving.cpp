/*
 * Holds an entry by its parent folder and renames it only while its stamp matches the approved
 * one. Callers first obtain the entry from hold_approved and pass it, with the same stamp, to
 * move_approved, which checks again because time may have passed in between. After the rename the
 * target is read once more, and a wrong or unreadable object is sent back.
 */
#include "assistant/moving.hpp"

#include <cerrno>

#include "assistant/confinement.hpp"

namespace velun_lib::assistant {
namespace {

namespace files = velun_platform::files;

// A missing entry is reported as changed, not as a read error, since the approved object is no
// longer there.
std::expected<Stamp, std::string> stamp_at(const files::Place& place) {
  const auto found = files::status(place);
  if (!found) {
    return std::unexpected(std::string(found.error().kind == files::Error::Kind::not_found ? "assistant_file_changed"
                                                                                          : "file_io"));
  }
  return stamp_metadata(*found);
}

// Whether the entry still names the approved object.
std::expected<void, std::string> still_approved(const platform::HeldEntry& item, const Stamp& expected) {
  auto now = stamp_at(files::Place::in(item.parent, item.name));
  if (!now) return std::unexpected(std::move(now.error()));
  if (*now != expected) return std::unexpected(std::string("assistant_file_changed"));
  return {};
}

bool taken(const files::Error& error) { return error.kind == files::Error::Kind::exists || error.code == EEXIST; }

}  // namespace

std::expected<platform::HeldEntry, std::string> hold_approved(const std::filesystem::path& path,
                                                              const Stamp& expected) {
  auto held = platform::hold_entry(path);
  if (!held) return std::unexpected(std::string("assistant_path_denied"));
  if (auto checked = still_approved(*held, expected); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(*held);
}

std::expected<void, MoveError> move_approved(const platform::HeldEntry& item, const Stamp& expected,
                                             const platform::Fd& folder, const std::string& name,
                                             const BeforeMove& before_move) {
  // An unreadable status also ends as MoveFailure::changed here; nothing has moved yet, so
  // stranded stays false.
  if (!still_approved(item, expected)) return std::unexpected(MoveError{MoveFailure::changed});
  if (before_move) before_move();
  const auto from = files::Place::in(item.parent, item.name);
  const auto to = files::Place::in(folder, name);
  // The exclusive rename refuses an existing target, so a file already under that name is not
  // overwritten.
  if (auto moved = files::rename_exclusive(from, to); !moved)
    return std::unexpected(MoveError{taken(moved.error()) ? MoveFailure::name_taken : MoveFailure::failed});
  // Whatever took the entry's name after the check went instead, and what
  // cannot be told apart from it, goes back where it was.
  const auto landed = stamp_at(to);
  // Only the identity counts now: a write to the approved object between check and rename alters
  // its size or time but does not undo the move.
  if (landed && landed->identity == expected.identity) return {};
  // Exclusive again: if something has since taken the old name, the way back is refused and the
  // object is reported as stranded.
  const bool back = files::rename_exclusive(to, from).has_value();
  return std::unexpected(MoveError{landed ? MoveFailure::changed : MoveFailure::failed, !back});
}

}  // namespace velun_lib::assistant
