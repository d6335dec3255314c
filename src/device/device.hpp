#pragma once
// The name of this computer that a new session is signed in with: the name
// the user gave the computer (the pretty host name), else the host name,
// else "Computer"; never longer than the service accepts.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velun_lib::device {

// What a tool printed, when it started, exited with status 0 within a
// short time limit and printed valid UTF-8; no value otherwise.
std::optional<std::string> command_output(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limit = std::chrono::seconds(2));

// The computer name trimmed, if present and not blank; else the host name
// trimmed, likewise; else "Computer". Cut after 100 characters, or before the
// character that would pass 100 UTF-16 code units (the service counts those),
// whichever comes first, and trimmed at the end again. White space is
// Unicode's; the inputs are UTF-8.
std::string normalize_device_name(const std::optional<std::string>& computer_name,
                                  const std::optional<std::string>& host_name);

// The device name of this computer: the pretty host name, else what
// "/bin/hostname" prints.
std::string device_name();

namespace commands {

std::string device_name();

}  // namespace commands

}  // namespace velun_lib::device
