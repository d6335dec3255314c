#include "assistant/content/content.hpp"

namespace velun_lib::assistant::content {

std::expected<bool, std::string> protect_download(const std::filesystem::path&, const std::string&,
                                                  const std::string&, const std::filesystem::path&, bool) {
  return false;  // no content records are kept yet
}

}  // namespace velun_lib::assistant::content
