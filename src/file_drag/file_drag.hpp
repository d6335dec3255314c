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

  // Told a network request's outcome, exactly once.
  using Answer = std::function<void(std::expected<DownloadInfo, std::string>)>;

  // Asks every window for a fresh URL of the transfer's download, holding no
  // thread while the page thinks: answer is told the page's reply (on the
  // thread that resolves it), "download_url_failed" when the event cannot
  // be sent or no usable answer comes, "download_stalled" when a day passes
  // (on the run time), "transfer_cancelled" when the token stops the wait,
  // and fail_network's code when the page goes away first.
  void request_network(velun_shell::AppHandle& app, const std::string& transfer_id, std::stop_token token,
                       Answer answer);

  // Ends every pending network request with code: the page that was asked
  // is gone (it reloads or navigates) and its successor never answers for
  // downloads it does not know.
  void fail_network(const std::string& code);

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
  struct NetworkWait;
  // Takes the request's slot out of the table, if it still waits.
  std::shared_ptr<Slot> take(const std::string& request_id);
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
