#pragma once
// Private to the assistant module.
// Moving an approved item to the user's Trash: only the object that was
// opened without following links and compared twice with the approval
// moves, by a rename relative to its open parent folder into the Trash of
// its own volume; a copy is never made.
//
// What callers may rely on:
// - Every check fails before anything moves: "assistant_network_trash_denied"
//   (not a local volume), "assistant_path_denied" (a link to a folder, a
//   path that is not UTF-8), "file_io" (unreadable, missing, a link to a
//   file), "assistant_file_changed" (size, time or identity differ from the
//   approval, or the item was removed or replaced meanwhile).
// - An object swapped in under the item's name between the last check and
//   the rename is moved back and its information file removed:
//   "assistant_file_changed"; so is an object whose status cannot be read
//   after the rename ("file_io"). When it cannot be moved back it stays in
//   the Trash with its information file, and the same code is answered.
// - A name too long to carry the information file's ending is cut (whole
//   characters) in the Trash; the information file holds the full path.
// - No usable Trash on the item's volume, or a failed rename:
//   "assistant_trash_failed", the item stays where it was.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "assistant/records.hpp"
#include "velun_platform/trash.hpp"

namespace velun_lib::assistant {

struct TrashOptions {
  velun_platform::trash::Where where = velun_platform::trash::Where::system();
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Test seams: run after the last check, just before the rename, and just
  // after the rename, before what landed is checked.
  std::function<void()> before_move;
  std::function<void()> after_move;
};

std::expected<void, std::string> trash(const std::filesystem::path& path, const Stamp& expected,
                                       const TrashOptions& options = {});

}  // namespace velun_lib::assistant
