// Adapters of the workspace helpers and file hand-off (velun_lib::qr,
// velun_lib::device, velun_lib::clipboard, velun_lib::downloads,
// velun_lib::file_drag).
#include <nlohmann/json.hpp>

#include "file_drag/file_drag.hpp"
#include "json_record/json_record.hpp"
#include "lib/commands/adapters.hpp"

namespace velun_lib::commands::adapters {

void qr_matrix(Call call) { reject_not_available(call); }
// A failed blocking job answers "Mac" (call.job_failed()).
void device_name(Call call) { reject_not_available(call); }
void clipboard_write(Call call) { reject_not_available(call); }
void download_open(Call call) { reject_not_available(call); }
void download_reveal(Call call) { reject_not_available(call); }
// call.caller().window_label names the window the drag starts in.
void start_file_drag(Call call) { reject_not_available(call); }
namespace {

// The page's DownloadInfo record {url, userId?, encryption?: {userId,
// contentId, wrappedKey}}, or its array form [url, userId, encryption]; the
// record's "userId" is read as given.
file_drag::DownloadInfo download_info_of(const nlohmann::json& record) {
  file_drag::DownloadInfo info;
  info.url = json_record::text(record, "url", 0);
  info.user_id = json_record::text(record, "userId", 1);
  const auto* encryption = json_record::field(record, "encryption", 2);
  if (encryption && !encryption->is_null()) {
    info.encryption = file_drag::EncryptionInfo{json_record::text(*encryption, "userId", 0),
                                                json_record::text(*encryption, "contentId", 1),
                                                json_record::text(*encryption, "wrappedKey", 2)};
  }
  return info;
}

}  // namespace

void resolve_drag_url(Call call) {
  auto refreshes = call.state<file_drag::Refreshes>();
  const auto& info = call.value("info");
  std::optional<file_drag::DownloadInfo> answer;
  if (!info.is_null()) answer = download_info_of(info);
  auto resolved = file_drag::resolve_drag_url(*refreshes, call.text("requestId"), std::move(answer),
                                              call.optional_text("error"));
  if (resolved) {
    call.resolve_null();
  } else {
    call.reject(resolved.error());
  }
}

}  // namespace velun_lib::commands::adapters
