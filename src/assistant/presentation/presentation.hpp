#pragma once
// What the assistant shows the user outside the page: the trash its
// changes went to.
#include <expected>
#include <string>

namespace velun_lib::assistant::presentation::commands {

// Opens the user's trash in the file manager; "download_open_failed" when
// the desktop has nothing that opens it.
std::expected<void, std::string> assistant_open_trash();

}  // namespace velun_lib::assistant::presentation::commands
