#include "assistant/content/content.hpp"

#include "uuid/uuid.hpp"

namespace velun_lib::assistant::content {

std::expected<bool, std::string> remember_encrypted_uploads(const std::filesystem::path&, std::string_view user_id,
                                                            std::span<const upload_journal::Record> records) {
  if (!uuid::parse(user_id)) return std::unexpected(std::string("invalid_request"));
  // No content records are kept yet: only an empty list is wholly recorded.
  return records.empty();
}

}  // namespace velun_lib::assistant::content
