#pragma once
// Drag-out of cloud files into the file manager, and the download-URL
// refreshes that native downloads ask of the page: a waiting request is
// answered by the page through resolve_drag_url.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "events/events.hpp"
#include "velun_shell/drag.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_shell {
class AppHandle;
class Runtime;
}  // namespace velun_shell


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

// --- dragging files out -------------------------------------------------------

// One dragged file as the page sends it.
struct DragItem {
  std::string transfer_id;
  std::string file_id;
  std::string name;
  std::uint64_t size = 0;
  bool encrypted = false;
};

// A message on a drag's channel, {"type", ...} with the keys in this order:
// "started" (transferId, destination), "refresh" (transferId, requestId),
// "finished" (transferId, error: null or the code), "cancelled" (nothing more).
struct DragEvent {
  enum class Type { Started, Refresh, Finished, Cancelled };
  Type type = Type::Cancelled;
  std::string transfer_id;
  std::string destination;
  std::string request_id;
  std::optional<std::string> error;

  static DragEvent started(std::string transfer_id, std::string destination);
  static DragEvent finished(std::string transfer_id, std::optional<std::string> error);
  static DragEvent cancelled();
  std::string to_json() const;
};

// Sends one message text on the drag's channel: "download_event_failed"
// when the page cannot be reached.
using DragSend = Refreshes::Send;
DragSend channel_sender(std::shared_ptr<velun_shell::Channel> channel);

// The outcome of reading the drop destination: the path to write, or an
// error code.
using WriteInput = std::expected<std::string, std::string>;

// Where a promise is written: the destination's own file, or a private
// staging copy the destination copies from (a file list). A staged copy is
// not recorded as a copy of the cloud file (the file the destination makes
// from it is out of sight, and the staging copy goes), its "finished" waits
// for the drag's outcome, and abandon stops its write.
struct Placement {
  bool staged = false;
  std::stop_token abandon;
};

using WriteCallback = std::function<void(WriteInput input, Placement placement, velun_shell::DragWritten done)>;

// One file promise of a drag.
struct PromiseItem {
  std::string fallback_message;
  std::string file_name;
  std::shared_ptr<const std::map<std::string, std::string>> error_messages;
  std::shared_ptr<const WriteCallback> write_callback;
  // Sends the "finished" of a written staged copy once the drag's outcome
  // is known: none when the destination took it, else "transfer_cancelled".
  std::function<void(bool delivered)> settled;
  // Stops the staged write when its copy can no longer be delivered.
  std::shared_ptr<std::stop_source> abandon;
  // The text for a failure code: the drag's own, else the fallback.
  const std::string& message_for(const std::string& code) const;
};

// One download of a promise write, handed to download_into: the file key
// of an encrypted file is unwrapped from encryption first.
struct DownloadRequest {
  std::string transfer_id;
  std::string user_id;
  std::string file_id;
  std::string url;
  std::filesystem::path folder;
  std::string file_name;
  std::uint64_t expected_size = 0;
  std::optional<EncryptionInfo> encryption;
  std::stop_token token;
  // Whether the written file is recorded as a copy of the cloud file: not
  // for a staged copy.
  bool record = true;
};

struct WriteLimits {
  std::size_t concurrent = 3;  // writes of one drag at once
  std::chrono::milliseconds url_wait{30'000};
};

// What a promise write works with: a managed state that the application
// assembles from the transfer engine (the lib's file_drag_writer); tests
// give fakes.
struct Writer {
  velun_shell::Runtime& runtime;
  Refreshes& refreshes;
  using Work = std::function<std::expected<void, std::string>(std::stop_token)>;
  // Runs work registered under the transfer id (transfer::Transfers::run):
  // the registry's codes when it cannot be registered.
  std::function<std::expected<void, std::string>(const std::string& transfer_id, const Work& work)> run;
  // Unwraps an encrypted file's key and runs download_into with the
  // exact-name choice (blocking); the published path is of no use here.
  std::function<std::expected<void, std::string>(const DownloadRequest&)> download;
  // Whether a name can be one path component (transfer::safe_name).
  std::function<bool(std::string_view)> safe_name;
  WriteLimits limits;
};

// Writes one promised file where the destination asked, under exactly the
// name it asked for, never overwriting: registers the transfer, runs
// with_refresh under it (stopped by the registry or by the placement's
// abandon) and sends "finished", except for a staged copy that was written:
// its "finished" is the drag's outcome (PromiseItem::settled). Blocking.
std::expected<void, std::string> write_promise(const Writer& writer, const DragItem& item, const DragSend& send,
                                               const WriteInput& input, const Placement& placement = {});

// Sends a write's "finished": error null on success, else the code; a
// message that cannot be sent is reported on standard error.
void send_finished(const DragSend& send, const DragItem& item, const std::expected<void, std::string>& outcome);

// "started", the first URL, the encryption check and the download, retried
// once with a fresh URL when the first one expired. Blocking.
std::expected<void, std::string> with_refresh(const Writer& writer, const DragItem& item, const DragSend& send,
                                              const std::filesystem::path& folder, const std::string& file_name,
                                              std::stop_token token, bool staged = false);

// Whether a download's code says its URL expired.
bool expired_url(const std::string& code);

// Runs the writes of one drag on the run time's blocking pool, at most a
// limit at once; the rest wait in order.
class DragQueue : public std::enable_shared_from_this<DragQueue> {
 public:
  DragQueue(velun_shell::Runtime& runtime, std::size_t limit) : runtime_(runtime), limit_(limit) {}
  void submit(std::function<void()> job);

 private:
  void finished();
  velun_shell::Runtime& runtime_;
  std::size_t limit_;
  std::mutex mutex_;
  std::size_t running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

// Where a drag begins: the writer of its files, the backend that runs the
// drag on the main thread, the calling window and how to reach the main
// thread (false when the step could not be posted).
struct DragStart {
  std::shared_ptr<const Writer> writer;  // none: the drag cannot start
  std::shared_ptr<velun_shell::DragBackend> backend;
  std::string window_label;
  std::function<bool(std::function<void()>)> post_main;
};

// Checks the page's request and builds one promise item per file: the
// count, the "download_failed" text, names and ids, and names unique
// within the drag.
std::expected<std::vector<DragItem>, std::string> read_drag_items(const std::vector<nlohmann::json>& items,
                                                                   const std::function<bool(std::string_view)>& safe_name);
std::expected<std::vector<PromiseItem>, std::string> promise_items(const Writer& writer,
                                                                   const std::vector<DragItem>& items,
                                                                   std::shared_ptr<velun_shell::Channel> events,
                                                                   const std::map<std::string, std::string>& messages);

// The command: checks the request, then begins the drag on the main thread
// and tells done once whether it began.
void start_file_drag(const DragStart& start, const std::vector<nlohmann::json>& items,
                     std::shared_ptr<velun_shell::Channel> events, const std::map<std::string, std::string>& messages,
                     std::function<void(std::expected<void, std::string>)> done);

// The file-drag commands' bodies, as the command table names them.
namespace commands {
using file_drag::resolve_drag_url;
void start_file_drag(velun_shell::AppHandle& app, const velun_shell::Caller& window,
                     std::vector<nlohmann::json> items, std::shared_ptr<velun_shell::Channel> events,
                     std::map<std::string, std::string> messages,
                     std::function<void(std::expected<void, std::string>)> done);
}  // namespace commands

}  // namespace velun_lib::file_drag
