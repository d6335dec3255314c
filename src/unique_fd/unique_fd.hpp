#pragma once
// The owned descriptor under the name the download client still uses: the
// files seam's Fd. The module goes once that client names files::Fd itself.
#include "velun_platform/files.hpp"

namespace velun_lib::unique_fd {

using UniqueFd = velun_platform::files::Fd;

}  // namespace velun_lib::unique_fd
