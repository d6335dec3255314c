#pragma once
// Replacing the application with a verified update archive.
//
// The program runs from a user-owned layout: <prefix>/velun/<version>/velun
// with a link <prefix>/velun/current -> <version>, and the restart starts
// <prefix>/velun/current/velun. An archive (any format and compression
// libarchive reads) holds a version folder's content, the program "velun"
// at its top; it is extracted into a staging folder beside the versions;
// absolute names, ".." components, hard links, device files, fifos and
// sockets are refused, and so is a link whose target is absolute, climbs
// out of the tree, or climbs after descending (what a link in the middle of
// it would make of ".." cannot be known from its text); nothing is ever
// written through a link. Every file and folder is synced, the staging
// folder is renamed to <version>, a new link is renamed over "current" and
// the folder of the versions is synced. A crash at any step leaves
// "current" on the old version or on the complete new one; any failure
// leaves "current" and the running version as they were.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velun_shell::detail::updater {

struct Layout {
  std::filesystem::path root;  // <prefix>/velun
  std::string running;         // the version the program runs from
};

// Told the name of each durable step once it is done (crash tests).
using StepHook = std::function<void(std::string_view step)>;

// The user-owned layout the executable (a resolved path) was started from;
// "update_system_install" for a program installed any other way (a system
// package is updated by its package manager).
std::expected<Layout, std::string> layout_of(const std::filesystem::path& executable);

// The program a restart starts: current/velun of the layout the executable
// is in, else the executable itself.
std::filesystem::path restart_program(const std::filesystem::path& executable);

// Installs the archive open at archive_fd (read from its start) as version;
// errors: "update_version_invalid", "update_archive_invalid" (unreadable or
// a refused entry), "update_install_failed" (the file system).
std::expected<void, std::string> install(const Layout& layout, int archive_fd, std::string_view version,
                                         const StepHook& step = {});

}  // namespace velun_shell::detail::updater
