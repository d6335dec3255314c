// Reading the page's answers to the file-drag commands, and the command that
// begins a drag with the application's drag writer and drag source.
#include <nlohmann/json.hpp>

#include "file_drag/file_drag.hpp"
#include "json_record/json_record.hpp"
#include "velun_shell/app_handle.hpp"
#include "velun_shell/runtime.hpp"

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

namespace commands {

void start_file_drag(velun_shell::AppHandle& app, const velun_shell::Caller& window,
                     std::vector<nlohmann::json> items, std::shared_ptr<velun_shell::Channel> events,
                     std::map<std::string, std::string> messages,
                     std::function<void(std::expected<void, std::string>)> done) {
  const DragStart start{app.states().state<Writer>(), app.states().state<velun_shell::DragBackend>(),
                        window.window_label,
                        [](std::function<void()> step) {
                          velun_shell::post_main(std::move(step));
                          return true;
                        }};
  file_drag::start_file_drag(start, items, std::move(events), messages, std::move(done));
}

}  // namespace commands

}  // namespace velun_lib::file_drag
