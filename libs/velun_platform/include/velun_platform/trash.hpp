#pragma once
// The user's Trash as the desktop keeps it: a "files" folder holding the
// trashed items and an "info" folder holding one ".trashinfo" file per item
// (its original path and when it was trashed).
//
// What callers may rely on:
// - `open_bin` finds the Trash that can take an item by a rename on its own
//   volume: the home Trash ($XDG_DATA_HOME/Trash, else
//   ~/.local/share/Trash) when it lies on the item's device, else, at the
//   top of the item's mount, ".Trash/<uid>" (when ".Trash" is a sticky
//   folder, not a link) or ".Trash-<uid>" (made 0700). Missing folders of
//   the chosen Trash are made 0700; no component of it below its top (or
//   below the data folder) is ever a link. A volume's "<uid>" or
//   ".Trash-<uid>" folder, and its "files" and "info", are used only while
//   the user owns them and nobody else may read, write or enter them
//   (a refused ".Trash/<uid>" falls back to ".Trash-<uid>"). No usable
//   Trash on the device: Error::Kind::not_found.
// - `info_text` is the Trash information file for an item: the path
//   percent-encoded (absolute for the home Trash, relative to the mount's top
//   otherwise) and the deletion time in local time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "velun_platform/files.hpp"

namespace velun_platform::trash {

// Where Trash folders are looked for; `system()` is the running user's.
struct Where {
  std::filesystem::path data_home;  // the user's data folder
  unsigned uid = 0;
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  static Where system();
};

struct Bin {
  files::Fd files;
  files::Fd info;
  // The mount's top for a volume's own Trash; empty for the home Trash.
  std::string top;
};

// The Trash for an item now at item_path (absolute, as the kernel names it)
// on device.
files::Result<Bin> open_bin(const std::string& item_path, std::uint64_t device, const Where& where);

std::string info_text(const Bin& bin, const std::string& item_path, std::chrono::system_clock::time_point when);

}  // namespace velun_platform::trash
