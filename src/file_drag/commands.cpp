// Reading the page's answers to the file-drag commands.
#include <nlohmann/json.hpp>

#include "file_drag/file_drag.hpp"
#include "json_record/json_record.hpp"

namespace velun_lib::file_drag {

std::expected<DownloadInfo, std::string> read_download_info(const nlohmann::json& record) {
  DownloadInfo info;
  // The record {url, userId?, encryption?: {userId, contentId, wrappedKey}},
  // or its array form [url, userId, encryption]; "userId" is read as given.
  info.url = json_record::text(record, "url", 0);
  info.user_id = json_record::text(record, "userId", 1);
  const auto* encryption = json_record::field(record, "encryption", 2);
  if (encryption && !encryption->is_null()) {
    info.encryption = EncryptionInfo{json_record::text(*encryption, "userId", 0),
                                     json_record::text(*encryption, "contentId", 1),
                                     json_record::text(*encryption, "wrappedKey", 2)};
  }
  return info;
}

}  // namespace velun_lib::file_drag
