// verify_metadata for a status taken with the system's own call, kept only
// while the upload client still takes it that way; it goes, with this file's
// system header, once that client asks the files seam instead.
#include <sys/stat.h>

#include "upload_source/upload_source.hpp"

namespace velun_lib::upload_source {
namespace {

velun_platform::files::Time time_of(const struct timespec& time) {
  return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

}  // namespace

std::expected<void, std::string> SourceIdentity::verify_metadata(const struct stat& status) const {
  velun_platform::files::Status converted;
  converted.kind = S_ISREG(status.st_mode) ? velun_platform::files::Kind::regular : velun_platform::files::Kind::other;
  converted.size = static_cast<std::uint64_t>(status.st_size);
  converted.identity.device = static_cast<std::uint64_t>(status.st_dev);
  converted.identity.inode = static_cast<std::uint64_t>(status.st_ino);
  converted.modified = time_of(status.st_mtim);
  converted.changed = time_of(status.st_ctim);
  return verify_metadata(converted);
}

}  // namespace velun_lib::upload_source
