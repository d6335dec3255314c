#pragma once
// Folders of the program's own temporaries: "<uuid><suffix>" files directly
// in one private folder of the cache (upload ciphertexts, staged versions,
// download temporaries). Each folder keeps its own rules - its suffix, which
// names its sweep takes, ages, retained paths, error codes - and shares the
// mechanism here.
//
// What callers may rely on:
// - make() creates the folder with mode 0700 when it is missing (its parent
//   as std::filesystem creates folders) and refuses an entry in its place
//   that is not a folder, a symbolic link included; the answer holds the
//   folder's canonical path and a descriptor of that very folder.
// - create() makes a new file of a fresh name relative to that descriptor,
//   exclusively and with mode 0600.
// - discard() removes one file named by an absolute path only when the
//   path's folder is the folder (compared component by component, nothing
//   resolved), the name is one of the folder's and the entry is a regular
//   file; the look and the removal are relative to the descriptor.
// - sweep() lists the folder through its descriptor and looks at and removes
//   entries relative to it: it never follows a link and never removes
//   anything but a regular file.
// - Calls block on the disk.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "velun_platform/files.hpp"

namespace velun_lib::owned_folder {

// The names the program gives one folder's temporaries. The suffix is a
// constant that outlives the naming.
class Naming {
 public:
  explicit constexpr Naming(std::string_view suffix) : suffix_(suffix) {}

  // A new name: a random UUID in lower-case hyphenated form, then the suffix.
  std::string fresh() const;
  // A UUID in any form the UUID parser takes, then the suffix.
  bool ours(std::string_view name) const;
  // A UUID in the form fresh() writes, then the suffix.
  bool as_written(std::string_view name) const;
  std::string_view suffix() const { return suffix_; }

 private:
  std::string_view suffix_;
};

struct Folder {
  std::filesystem::path path;  // canonical
  velun_platform::files::Fd fd;
};

enum class MakeError {
  io,            // the folder or its parent could not be made, looked at or opened
  not_a_folder,  // something else (a link, a file) has its name
};

// parent/name, made when missing. reset_permissions sets the mode of a
// folder that already existed back to 0700 too.
std::expected<Folder, MakeError> make(const std::filesystem::path& parent, std::string_view name,
                                      bool reset_permissions = false);

// make(), but an entry of that name that is not a folder (a link included)
// is first set aside (see set_aside below) so that start-up can go on with a
// new folder.
std::expected<Folder, MakeError> make_setting_aside(const std::filesystem::path& parent, std::string_view name,
                                                    bool reset_permissions = false);

// A new file made by create(); closing it is the caller's business.
struct Created {
  std::string name;
  std::filesystem::path path;  // the folder's canonical path and the name
  velun_platform::files::Fd file;
};
velun_platform::files::Result<Created> create(const Folder& folder, const Naming& naming,
                                              velun_platform::files::Access access);

// Whether path names one of the folder's files: absolute, directly in the
// folder, with a name that is ours.
bool belongs(const Folder& folder, const Naming& naming, const std::filesystem::path& path);

// Removes the file path names. Already gone is success; a path that does not
// belong, or an entry that is not a regular file (or cannot be looked at),
// is "temp_path_invalid" and nothing is removed; a failed removal
// "temp_remove_failed".
std::expected<void, std::string> discard(const Folder& folder, const Naming& naming,
                                         const std::filesystem::path& path);

// Something the sweep met on its way.
struct Problem {
  enum class Kind {
    listing,     // the folder could not be listed
    status,      // an entry the sweep takes could not be looked at
    not_a_file,  // an entry the sweep takes is not a regular file (it stays)
    removal,     // a file could not be removed
  };
  Kind kind = Kind::listing;
  std::string name;                      // the entry's; empty for the listing
  velun_platform::files::Error error{};  // none for not_a_file
};

// takes and carry_on are required.
struct SweepRules {
  // The names the sweep takes; every other entry is left alone unseen.
  std::function<bool(std::string_view name)> takes;
  // Of the regular files taken, those that go (their status in hand); all of
  // them when empty.
  std::function<bool(const velun_platform::files::Status&)> stale;
  // Told every problem; false ends the sweep there. An entry gone before it
  // could be looked at or removed is no problem.
  std::function<bool(const Problem&)> carry_on;
};

// The problem that ended the sweep, if one did.
std::expected<void, Problem> sweep(const velun_platform::files::Fd& folder, const SweepRules& rules);

// A carry_on for sweeps that leave an entry which is not a regular file
// alone and stop at every failure.
bool stop_at_failures(const Problem& problem);

// The name a damaged file or an entry that cannot be used is moved to, so
// that the program can go on without it and the user can still look at it:
// "<name>.damaged-<uuid>".
std::string set_aside_name(std::string_view name);
bool is_set_aside(std::string_view name);

// Renames path to set_aside_name() in its folder (nothing is followed: a link
// moves as the link) and says so in one standard-error line naming the new
// path and why. The new path, or the error of the rename.
std::expected<std::filesystem::path, velun_platform::files::Error> set_aside(const std::filesystem::path& path,
                                                                              std::string_view why);

// The one standard-error line for something set aside at new_path.
void report_set_aside(const std::filesystem::path& new_path, std::string_view why);

}  // namespace velun_lib::owned_folder
