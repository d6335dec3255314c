#include "assistant/content/content.hpp"

namespace velun_lib::assistant::content {

std::expected<void, std::string> protect_download(const std::filesystem::path&, const std::string&,
                                                  const std::string&, const std::filesystem::path&, bool) {
  return {};
}

}  // namespace velun_lib::assistant::content
