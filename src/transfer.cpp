#include "transfer.hpp"

namespace velun_lib::transfer {

void cleanup_uploads(const std::filesystem::path&, const std::vector<std::string>&) {
  // Interim: removes nothing until upload temporaries exist.
}

}  // namespace velun_lib::transfer
