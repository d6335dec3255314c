#pragma once
// What native code sends to pages, queued in sending order from any thread
// and drained on the main thread: channel messages (JSON, or raw bytes kept
// here until the page fetches them) and events. Raw bytes of one channel are
// a byte stream: bytes sent while the channel's last message is bytes the
// page has not fetched yet join that message, up to kMaxJoinedBytes, so a
// sender of many small pieces (a server answering in tiny segments) costs
// the page one message per fetch, not one per piece. Views are known by integer
// ids and a page generation, so no worker ever holds a GObject and a message
// for a page that has gone is dropped instead of reaching its successor.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velun_shell/invoke.hpp"

namespace velun_shell::detail {

struct Outbound {
  enum class Kind { ChannelJson, ChannelBytes, Event };
  Kind kind = Kind::Event;
  std::uint64_t view = 0;        // channel messages: the view and its page generation
  std::uint64_t generation = 0;
  std::uint64_t channel = 0;
  std::uint64_t blob = 0;        // ChannelBytes: the id the page fetches the bytes by
  std::string event;             // Event: name and optional target window label
  std::optional<std::string> window_label;
  std::string json;              // ChannelJson message or Event payload
};

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  static constexpr std::size_t kMaxJoinedBytes = 64 * 1024;

  // wake schedules one drain on the main thread (never runs it in place); it
  // is called, outside the lock, when the first message after a drain arrives.
  explicit Outbox(std::function<void()> wake);

  std::uint64_t add_view(std::string window_label);
  void remove_view(std::uint64_t view);
  // The view shows a new page: queued messages and unfetched bytes of the
  // old page are dropped and its channels stop.
  void new_page(std::uint64_t view);
  bool current(std::uint64_t view, std::uint64_t generation) const;

  // The channel with that callback id on the current page of the view that
  // hosts the window; nothing when no such view exists.
  std::shared_ptr<Channel> channel(const std::string& window_label, std::uint64_t id);
  // The channel with that callback id on the view's current page.
  std::shared_ptr<Channel> view_channel(std::uint64_t view, std::uint64_t id);
  // Queues an event for every view (or those of one window label).
  bool event(std::string name, std::optional<std::string> window_label, std::string json);

  // Main thread: everything queued, in sending order.
  std::deque<Outbound> drain();
  // Main thread: the raw message the page fetches by id (once).
  std::optional<std::vector<std::uint8_t>> take_blob(std::uint64_t view, std::uint64_t blob);

  bool push_channel_json(std::uint64_t view, std::uint64_t generation, std::uint64_t channel, std::string json);
  bool push_channel_bytes(std::uint64_t view, std::uint64_t generation, std::uint64_t channel,
                          std::vector<std::uint8_t> bytes);

 private:
  struct View {
    std::string window_label;
    std::uint64_t generation = 1;
    std::map<std::uint64_t, std::vector<std::uint8_t>> blobs;
    // Channel -> its last message when that is bytes still taking more.
    std::map<std::uint64_t, std::uint64_t> open_blobs;
  };
  // Queues under the lock; true when the caller must wake the drain.
  bool push_locked(Outbound item);

  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, View> views_;
  std::deque<Outbound> queue_;
  std::uint64_t next_view_ = 1;
  std::uint64_t next_blob_ = 1;
  bool wake_pending_ = false;
};

}  // namespace velun_shell::detail
