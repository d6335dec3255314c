// Reading the page's answers to the file-drag commands.
#include <nlohmann/json.hpp>

#include "file_drag/file_drag.hpp"
#include "json_record/json_record.hpp"

namespace velun_lib::file_drag {

std::expected<DownloadInfo, std::string> read_download_info(const nlohmann::json& record) {
  DownloadInfo info;
  info.url = json_record::text(record, "url", 0);
  // The array form is [url, userId, encryption].
  const auto* encryption = json_record::field(record, "encryption", 2);
  if (encryption) {
    info.encryption = EncryptionInfo{json_record::text(*encryption, "userId", 0),
                                     json_record::text(*encryption, "contentId", 1),
                                     json_record::text(*encryption, "wrappedKey", 2)};
    info.user_id = info.encryption->user_id;
  }
  return info;
}

}  // namespace velun_lib::file_drag
