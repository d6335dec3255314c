#pragma once
// Confinement of page-supplied paths to the granted roots, the rules of
// which locations may be granted, the project-folder test, and the stamps
// that identify file system objects.
//
// What callers may rely on:
// - `resolve` gives an existing, canonical, absolute path inside one of the
//   roots, on a local volume, reached through no symbolic link, no package
//   and no software project, and outside every denied location; or a
//   refusal code ("assistant_path_denied", "assistant_network_grant_denied",
//   "assistant_project_opaque", "assistant_package_unknown", "file_io").
// - Confinement is a check: the file system may change after it, so the
//   file actions open their targets again without following links
//   (platform::open_file_with_parent).
// - Names are compared through their folded key (platform::path_key).
// - All functions are reentrant and hold no lock of their own; they read the
//   process-wide mount table.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant {

namespace volumes {
struct Volume;
}

// The stamp of the object itself (never a link's target): "file_io" when it
// cannot be read, "assistant_path_denied" for a link.
std::expected<Stamp, std::string> stamp(const std::filesystem::path& path);
std::expected<Stamp, std::string> stamp_metadata(const velun_platform::files::Status& status);

// The absolute path a page's text names: "~" and "~/..." expanded from HOME;
// relative, empty, "." or ".." refused ("assistant_path_denied").
std::expected<std::filesystem::path, std::string> expand(std::string_view text);

// Whether path lies in a location the assistant may never see. The
// system-folder rules (the first folder below "/" or below a mount point)
// never apply to the home folder ($HOME, and its real path) or to anything
// inside it.
bool denied_components(const std::filesystem::path& path);

// The component walk of an absolute, existing path: no link and no package
// on the way (a package target only when container is false), then its
// canonical form, which must not be denied either.
std::expected<std::filesystem::path, std::string> inspect_path(const std::filesystem::path& path, bool container);

// The whole confinement of a page's path text to roots.
std::expected<std::filesystem::path, std::string> resolve(std::span<const std::filesystem::path> roots,
                                                          std::string_view text, bool container);

// The folded components of a path: "/" for the root, "." and ".." as they
// are, every name by its folded key.
std::vector<std::string> path_parts(const std::filesystem::path& path);

// Whether the last component's extension marks a package.
bool package_extension(const std::filesystem::path& path);
// Whether path is a folder (links followed) that is a package.
std::expected<bool, std::string> bundle(const std::filesystem::path& path);

// Rules for one file name (never a path).
bool metadata_name(std::string_view name);
bool safe_name(std::string_view name);

// Whether the location may be granted at all, for the canonical home folder:
// a folder inside the home folder, or a volume path (over mounts, the
// process-wide table when not given), and not denied.
bool grant_allowed(const std::filesystem::path& path, const std::filesystem::path& home);
bool grant_allowed(const std::filesystem::path& path, const std::filesystem::path& home,
                   std::span<const volumes::Volume> mounts);
// The canonical folder to grant for the page's text, or a refusal
// ("assistant_grant_denied" among them).
std::expected<std::filesystem::path, std::string> validate_grant(std::string_view text);
// The volume rules of a grant: local, on a volume path, on the boot volume.
std::expected<void, std::string> grant_volume_allowed(bool local, bool volume_path, bool boot_volume);

// Whether the folder is a software project (version control or a build
// manifest); every failure answers no.
bool project(const std::filesystem::path& path);

}  // namespace velun_lib::assistant
