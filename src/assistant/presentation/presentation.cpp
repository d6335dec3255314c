/*
 * Opens the trash and reads the free space, turning a failed launch or a missing home folder into
 * a text code; errors from available_space pass through unchanged.
 */
#include "assistant/presentation/presentation.hpp"

#include "download_storage/download_storage.hpp"
#include "velun_platform/launcher.hpp"
#include "velun_platform/sandbox.hpp"

namespace velun_lib::assistant::presentation::commands {

std::expected<void, std::string> assistant_open_trash() {
  if (!velun_platform::launcher::open_trash()) return std::unexpected(std::string("download_open_failed"));
  return {};
}

std::expected<std::uint64_t, std::string> assistant_disk_space() {
  const auto home = velun_platform::sandbox::home_folder();
  // An empty path counts as no home folder, so it is never measured.
  if (!home || home->empty()) return std::unexpected(std::string("file_io"));
  return download_storage::available_space(*home);
}

}  // namespace velun_lib::assistant::presentation::commands
