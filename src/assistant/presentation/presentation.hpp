#pragma once
// What the assistant shows the user outside the page: the trash its
// changes went to, and the free space of the home folder's volume.
#include <cstdint>
#include <expected>
#include <string>

namespace velun_lib::assistant::presentation::commands {

// Opens the user's trash in the file manager; "download_open_failed" when
// the desktop has nothing that opens it.
std::expected<void, std::string> assistant_open_trash();

// Free bytes for an ordinary user on the volume of the home folder:
// "file_io" when there is no home folder, "free_space_unavailable" when the
// volume cannot say.
std::expected<std::uint64_t, std::string> assistant_disk_space();

}  // namespace velun_lib::assistant::presentation::commands
