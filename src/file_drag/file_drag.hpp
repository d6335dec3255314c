#pragma once
// Drag-out of cloud files into the file manager, and the download-URL
// refreshes that native downloads ask of the page: a waiting request is
// answered by the page through resolve_drag_url.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "events/events.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::file_drag {

struct EncryptionInfo {
  std::string user_id;
  std::string content_id;
  std::string wrapped_key;
};

// The page's answer: a download URL, the signed-in user, the wrapped key of
// an encrypted file.
struct DownloadInfo {
  std::string url;
  std::string user_id;
  std::optional<EncryptionInfo> encryption;
};

inline constexpr const char* kDownloadRefreshEvent = events::transfer_download_refresh;

class Refreshes {
 public:
  Refreshes() = default;
  Refreshes(const Refreshes&) = delete;
  Refreshes& operator=(const Refreshes&) = delete;

  // How a question reaches the page: nothing, or the error code that ends
  // the request.
  using Send = std::function<std::expected<void, std::string>(const std::string& payload_json)>;

  // Asks the page through a drag's own channel (the "refresh" message) and
  // waits up to 30 s: the sender's code when the message cannot be sent,
  // "download_url_failed" when no usable answer comes in time,
  // "transfer_cancelled" when the token stops the wait.
  std::expected<DownloadInfo, std::string> request(const Send& drag_channel, const std::string& transfer_id,
                                                   std::stop_token token);

  // Asks every window for a fresh URL of the transfer's download and waits
  // up to a day: "download_url_failed" when the event cannot be sent or no
  // usable answer comes, "download_stalled" when the day passes,
  // "transfer_cancelled" when the token stops the wait.
  std::expected<DownloadInfo, std::string> request_network(velun_shell::AppHandle& app, const std::string& transfer_id,
                                                           std::stop_token token);

  // The waiting itself, with the limit and the code of its elapsing given.
  std::expected<DownloadInfo, std::string> wait_for_answer(const Send& send, const std::string& transfer_id,
                                                           std::chrono::milliseconds limit, const char* elapsed,
                                                           std::stop_token token);

  // Hands the page's answer to the waiting request, if it still waits.
  void answer(const std::string& request_id, std::expected<DownloadInfo, std::string> reply);

  std::size_t waiting() const;

 private:
  struct Slot;
  class Pending;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>> waiting_;
};

// The page's answer to a refresh: the error when one is given, else the
// information, else "download_url_failed". Never fails.
std::expected<void, std::string> resolve_drag_url(Refreshes& refreshes, const std::string& request_id,
                                                  std::optional<DownloadInfo> info, std::optional<std::string> error);

// The page's DownloadInfo record, shape-checked by the command's decoding:
// {url, userId?, encryption?: {userId, contentId, wrappedKey}} or its array
// form. The user is the encryption's. Never refuses.
std::expected<DownloadInfo, std::string> read_download_info(const nlohmann::json& record);

// The file-drag commands' bodies, as the command table names them.
namespace commands {
using file_drag::resolve_drag_url;
}  // namespace commands

}  // namespace velun_lib::file_drag
