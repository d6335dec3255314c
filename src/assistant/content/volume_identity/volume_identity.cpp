/*
 * Asks the platform for the volume behind a path or an open descriptor. Both overloads share one
 * conversion, which reports inode numbers as persistent only when the UUID is known.
 */
#include "assistant/content/volume_identity/volume_identity.hpp"

#include "velun_platform/volume_identity.hpp"

namespace velun_lib::assistant::content::volume_identity {
namespace platform = velun_platform::volume_identity;
namespace {

Volume from(const platform::Volume& found) { return {found.uuid, found.uuid && found.persistent}; }

}  // namespace

Volume volume(const std::filesystem::path& path) { return from(platform::of_path(path)); }

Volume volume(const velun_platform::files::Fd& file) { return from(platform::of_descriptor(file)); }

}  // namespace velun_lib::assistant::content::volume_identity
