#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <condition_variable>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "file_drag/file_drag.hpp"
#include "uuid/uuid.hpp"
#include "velun_shell/app_handle.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::file_drag {

// One request's reply slot: filled once by the answer, or closed when the
// waiter stops waiting.
// A network request waits with no thread: its limit is a timer of the run
// time, its cancellation a stop callback, and whichever of the answer, the
// timer, the token and the page's going away comes first settles it.
struct Refreshes::NetworkWait : std::enable_shared_from_this<Refreshes::NetworkWait> {
  NetworkWait(asio::io_context& io, Answer told) : strand(asio::make_strand(io)), timer(strand), answer(std::move(told)) {}

  // Settles the request once; false when it was settled already.
  bool settle(std::expected<DownloadInfo, std::string> reply) {
    Answer told;
    {
      std::lock_guard lock(mutex);
      if (!answer) return false;
      told = std::move(answer);
      answer = nullptr;
    }
    asio::post(strand, [self = shared_from_this()] { self->timer.cancel(); });
    told(std::move(reply));
    return true;
  }

  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;  // touched on the strand only
  std::mutex mutex;
  Answer answer;  // guarded by mutex; empty once settled
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
};

struct Refreshes::Slot {
  std::mutex mutex;
  std::condition_variable_any filled;
  std::optional<std::expected<DownloadInfo, std::string>> reply;
  bool gone = false;
  // Set for a network request: its answer goes there.
  std::shared_ptr<NetworkWait> network;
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

void Refreshes::request_network(velun_shell::AppHandle& app, const std::string& transfer_id, std::stop_token token,
                                Answer answer) {
  constexpr std::chrono::hours limit(24);
  const std::string id = uuid::to_string(uuid::random_v4());
  auto wait = std::make_shared<NetworkWait>(app.runtime().io(), std::move(answer));
  auto slot = std::make_shared<Slot>();
  slot->network = wait;
  {
    std::lock_guard lock(mutex_);
    waiting_.insert_or_assign(id, slot);
  }
  // The timer and the token settle through the table, so that the entry
  // goes with them.
  const auto settle_by = [this, id](const char* code) {
    if (auto taken = take(id); taken && taken->network) taken->network->settle(std::unexpected(code));
  };
  asio::post(wait->strand, [wait, settle_by, limit] {
    wait->timer.expires_after(limit);
    wait->timer.async_wait([settle_by](std::error_code error) {
      if (!error) settle_by("download_stalled");
    });
  });
  wait->on_stop.emplace(std::move(token), [settle_by] { settle_by("transfer_cancelled"); });
  nlohmann::ordered_json payload;
  payload["type"] = "refresh";
  payload["transferId"] = transfer_id;
  payload["requestId"] = id;
  if (!app.emit(kDownloadRefreshEvent, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)))
    settle_by("download_url_failed");
}

void Refreshes::fail_network(const std::string& code) {
  std::vector<std::shared_ptr<Slot>> failed;
  {
    std::lock_guard lock(mutex_);
    for (auto entry = waiting_.begin(); entry != waiting_.end();) {
      if (entry->second->network) {
        failed.push_back(std::move(entry->second));
        entry = waiting_.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (const auto& slot : failed) slot->network->settle(std::unexpected(code));
}

std::shared_ptr<Refreshes::Slot> Refreshes::take(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  const auto found = waiting_.find(request_id);
  if (found == waiting_.end()) return nullptr;
  auto slot = std::move(found->second);
  waiting_.erase(found);
  return slot;
}

void Refreshes::answer(const std::string& request_id, std::expected<DownloadInfo, std::string> reply) {
  const std::shared_ptr<Slot> slot = take(request_id);
  if (!slot) return;
  if (slot->network) {
    slot->network->settle(std::move(reply));
    return;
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
