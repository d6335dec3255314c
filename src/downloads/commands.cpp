// The download commands' bodies: the user's Downloads folder and the
// desktop's launcher.
#include "downloads/downloads.hpp"

namespace velun_lib::downloads::commands {

std::expected<void, std::string> download_open(const std::string& path) {
  auto folder = downloads();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return open_download(*folder, path, transfer::desktop_launcher());
}

std::expected<void, std::string> download_reveal(const std::string& path) {
  auto folder = downloads();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return reveal_download(*folder, path, transfer::desktop_launcher());
}

}  // namespace velun_lib::downloads::commands
