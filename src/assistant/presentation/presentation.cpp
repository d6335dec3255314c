#include "assistant/presentation/presentation.hpp"

#include "velun_platform/launcher.hpp"

namespace velun_lib::assistant::presentation::commands {

std::expected<void, std::string> assistant_open_trash() {
  if (!velun_platform::launcher::open_trash()) return std::unexpected(std::string("download_open_failed"));
  return {};
}

}  // namespace velun_lib::assistant::presentation::commands
