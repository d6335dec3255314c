#include "bridge/outbox.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace velun_shell::detail {

namespace {

class OutboxChannel final : public Channel {
 public:
  OutboxChannel(std::weak_ptr<Outbox> outbox, std::uint64_t view, std::uint64_t generation, std::uint64_t id)
      : outbox_(std::move(outbox)), view_(view), generation_(generation), id_(id) {}

  std::uint64_t id() const override { return id_; }

  bool send_json(std::string json) override {
    // One malformed message must not spoil the batch it travels in.
    if (!nlohmann::json::accept(json)) return false;
    auto outbox = outbox_.lock();
    return outbox && outbox->push_channel_json(view_, generation_, id_, std::move(json));
  }

  bool send_bytes(std::vector<std::uint8_t> bytes) override {
    auto outbox = outbox_.lock();
    return outbox && outbox->push_channel_bytes(view_, generation_, id_, std::move(bytes));
  }

 private:
  std::weak_ptr<Outbox> outbox_;
  std::uint64_t view_;
  std::uint64_t generation_;
  std::uint64_t id_;
};

}  // namespace

Outbox::Outbox(std::function<void()> wake) : wake_(std::move(wake)) {}

std::uint64_t Outbox::add_view(std::string window_label) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_view_++;
  views_[id].window_label = std::move(window_label);
  return id;
}

void Outbox::remove_view(std::uint64_t view) {
  std::lock_guard lock(mutex_);
  views_.erase(view);
}

void Outbox::new_page(std::uint64_t view) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end()) return;
  ++it->second.generation;
  it->second.blobs.clear();
  it->second.open_blobs.clear();
}

bool Outbox::current(std::uint64_t view, std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  auto it = views_.find(view);
  return it != views_.end() && it->second.generation == generation;
}

std::shared_ptr<Channel> Outbox::channel(const std::string& window_label, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (const auto& [view_id, view] : views_) {
    if (view.window_label == window_label) {
      return std::make_shared<OutboxChannel>(weak_from_this(), view_id, view.generation, id);
    }
  }
  return nullptr;
}

std::shared_ptr<Channel> Outbox::view_channel(std::uint64_t view, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end()) return nullptr;
  return std::make_shared<OutboxChannel>(weak_from_this(), view, it->second.generation, id);
}

bool Outbox::event(std::string name, std::optional<std::string> window_label, std::string json) {
  if (!nlohmann::json::accept(json)) return false;
  Outbound item;
  item.kind = Outbound::Kind::Event;
  item.event = std::move(name);
  item.window_label = std::move(window_label);
  item.json = std::move(json);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake = push_locked(std::move(item));
  }
  if (wake) wake_();
  return true;
}

bool Outbox::push_channel_json(std::uint64_t view, std::uint64_t generation, std::uint64_t channel,
                               std::string json) {
  Outbound item;
  item.kind = Outbound::Kind::ChannelJson;
  item.view = view;
  item.generation = generation;
  item.channel = channel;
  item.json = std::move(json);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end() || it->second.generation != generation) return false;
    it->second.open_blobs.erase(channel);  // later bytes must come after this message
    wake = push_locked(std::move(item));
  }
  if (wake) wake_();
  return true;
}

bool Outbox::push_channel_bytes(std::uint64_t view, std::uint64_t generation, std::uint64_t channel,
                                std::vector<std::uint8_t> bytes) {
  Outbound item;
  item.kind = Outbound::Kind::ChannelBytes;
  item.view = view;
  item.generation = generation;
  item.channel = channel;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end() || it->second.generation != generation) return false;
    View& target = it->second;
    if (auto open = target.open_blobs.find(channel); open != target.open_blobs.end()) {
      auto blob = target.blobs.find(open->second);
      if (blob != target.blobs.end() && blob->second.size() + bytes.size() <= kMaxJoinedBytes) {
        blob->second.insert(blob->second.end(), bytes.begin(), bytes.end());
        return true;  // its message is queued or delivered already
      }
      target.open_blobs.erase(open);
    }
    item.blob = next_blob_++;
    if (bytes.size() < kMaxJoinedBytes) target.open_blobs[channel] = item.blob;
    target.blobs.emplace(item.blob, std::move(bytes));
    wake = push_locked(std::move(item));
  }
  if (wake) wake_();
  return true;
}

bool Outbox::push_locked(Outbound item) {
  queue_.push_back(std::move(item));
  return !std::exchange(wake_pending_, true);
}

std::deque<Outbound> Outbox::drain() {
  std::lock_guard lock(mutex_);
  wake_pending_ = false;
  return std::exchange(queue_, {});
}

std::optional<std::vector<std::uint8_t>> Outbox::take_blob(std::uint64_t view, std::uint64_t blob) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end()) return std::nullopt;
  auto node = it->second.blobs.extract(blob);
  if (node.empty()) return std::nullopt;
  std::erase_if(it->second.open_blobs, [blob](const auto& open) { return open.second == blob; });
  return std::move(node.mapped());
}

}  // namespace velun_shell::detail
