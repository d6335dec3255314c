#pragma once
// The names this computer goes by.
//
// What callers may rely on: the pretty host name is the PRETTY_HOSTNAME of
// the machine-info file (/etc/machine-info), where the host-name service
// keeps the name the user gave the computer, with its shell-style quoting
// and escapes undone; none when the file, the entry or its value is missing
// or the value is not valid UTF-8. Nothing is started and no bus is asked.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velun_platform::host_name {

std::optional<std::string> pretty();

// The same from a given file, and from a file's text.
std::optional<std::string> pretty_from_file(const std::filesystem::path& machine_info);
std::optional<std::string> pretty_from_text(std::string_view machine_info);

}  // namespace velun_platform::host_name
