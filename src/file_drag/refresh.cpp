#include <condition_variable>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "file_drag/file_drag.hpp"
#include "uuid/uuid.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::file_drag {

// One request's reply slot: filled once by the answer, or closed when the
// waiter stops waiting.
struct Refreshes::Slot {
  std::mutex mutex;
  std::condition_variable_any filled;
  std::optional<std::expected<DownloadInfo, std::string>> reply;
  bool gone = false;
};

// Removes the request's entry on every way out of the wait.
class Refreshes::Pending {
 public:
  Pending(Refreshes& refreshes, std::string id, std::shared_ptr<Slot> slot)
      : refreshes_(refreshes), id_(std::move(id)), slot_(std::move(slot)) {}
  ~Pending() {
    {
      std::lock_guard lock(refreshes_.mutex_);
      const auto found = refreshes_.waiting_.find(id_);
      if (found != refreshes_.waiting_.end() && found->second == slot_) refreshes_.waiting_.erase(found);
    }
    std::lock_guard lock(slot_->mutex);
    slot_->gone = true;
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

 private:
  Refreshes& refreshes_;
  std::string id_;
  std::shared_ptr<Slot> slot_;
};

std::expected<DownloadInfo, std::string> Refreshes::wait_for_answer(const Send& send, const std::string& transfer_id,
                                                                    std::chrono::milliseconds limit,
                                                                    const char* elapsed, std::stop_token token) {
  const std::string id = uuid::to_string(uuid::random_v4());
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(mutex_);
    waiting_.insert_or_assign(id, slot);
  }
  Pending pending(*this, id, slot);
  nlohmann::ordered_json payload;
  payload["type"] = "refresh";
  payload["transferId"] = transfer_id;
  payload["requestId"] = id;
  if (auto sent = send(payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)); !sent)
    return std::unexpected(std::move(sent.error()));
  std::unique_lock lock(slot->mutex);
  const bool answered = slot->filled.wait_for(lock, token, limit, [&] { return slot->reply.has_value(); });
  if (answered) return std::move(*slot->reply);
  if (token.stop_requested()) return std::unexpected("transfer_cancelled");
  return std::unexpected(elapsed);
}

std::expected<DownloadInfo, std::string> Refreshes::request(const Send& drag_channel, const std::string& transfer_id,
                                                             std::stop_token token) {
  return wait_for_answer(drag_channel, transfer_id, std::chrono::seconds(30), "download_url_failed", std::move(token));
}

std::expected<DownloadInfo, std::string> Refreshes::request_network(velun_shell::AppHandle& app,
                                                                    const std::string& transfer_id,
                                                                    std::stop_token token) {
  const Send emit = [&app](const std::string& payload) -> std::expected<void, std::string> {
    if (!app.emit(kDownloadRefreshEvent, payload)) return std::unexpected("download_url_failed");
    return {};
  };
  return wait_for_answer(emit, transfer_id, std::chrono::hours(24), "download_stalled", std::move(token));
}

void Refreshes::answer(const std::string& request_id, std::expected<DownloadInfo, std::string> reply) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    const auto found = waiting_.find(request_id);
    if (found == waiting_.end()) return;
    slot = std::move(found->second);
    waiting_.erase(found);
  }
  std::lock_guard lock(slot->mutex);
  if (slot->gone) {
    std::fputs("Odpowiedź pobierania nadeszła po zakończeniu oczekiwania.\n", stderr);
    return;
  }
  slot->reply = std::move(reply);
  slot->filled.notify_all();
}

std::size_t Refreshes::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::expected<void, std::string> resolve_drag_url(Refreshes& refreshes, const std::string& request_id,
                                                  std::optional<DownloadInfo> info, std::optional<std::string> error) {
  if (error) {
    refreshes.answer(request_id, std::unexpected(std::move(*error)));
  } else if (!info) {
    refreshes.answer(request_id, std::unexpected("download_url_failed"));
  } else {
    refreshes.answer(request_id, std::move(*info));
  }
  return {};
}

}  // namespace velun_lib::file_drag
