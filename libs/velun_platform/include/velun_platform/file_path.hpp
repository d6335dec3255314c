#pragma once
// Where an open file or folder is now.
//
// What callers may rely on: the path is the kernel's own, absolute, without
// links; an object with no name left (removed while open) is
// Error::Kind::not_found, never its old path.
#include <string>

#include "velun_platform/files.hpp"

namespace velun_platform::files {

Result<std::string> current_path(const Fd& file);

}  // namespace velun_platform::files
