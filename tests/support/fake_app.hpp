#pragma once
// A window-less application handle for command tests: a real run time and
// state registry, channels that record what is sent, and a reply probe that
// records how a call was settled and on which thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/invoke.hpp"
#include "velun_shell/runtime.hpp"
#include "velun_shell/states.hpp"

namespace velun_test {

class RecordingChannel final : public velun_shell::Channel {
 public:
  explicit RecordingChannel(std::uint64_t id) : id_(id) {}
  std::uint64_t id() const override { return id_; }
  bool send_json(std::string json) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(json));
    return true;
  }
  bool send_bytes(std::vector<std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::uint64_t id_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

class FakeApp final : public velun_shell::AppHandle {
 public:
  FakeApp() : runtime_(velun_shell::Runtime::start(2, 2)) {}
  ~FakeApp() override { runtime_->stop(); }

  velun_shell::States& states() override { return states_; }
  velun_shell::Runtime& runtime() override { return *runtime_; }

  // Channels with an id in closed_channels belong to a page that is gone.
  std::shared_ptr<velun_shell::Channel> channel(const velun_shell::Caller&, std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    if (closed_channels.contains(id)) return nullptr;
    auto channel = std::make_shared<RecordingChannel>(id);
    channels_.push_back(channel);
    return channel;
  }
  bool emit(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event + " " + payload);
    return true;
  }
  bool emit_to(const std::string& label, const std::string& event, const std::string& payload) override {
    return emit(label + ":" + event, payload);
  }
  std::expected<std::filesystem::path, std::string> data_dir() override {
    if (data) return *data;
    return std::unexpected("no application folders in tests");
  }
  std::expected<std::filesystem::path, std::string> cache_dir() override {
    if (cache) return *cache;
    return std::unexpected("no application folders in tests");
  }
  // Application folders for tests that need them; unset, they cannot be resolved.
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> cache;

  std::set<std::uint64_t> closed_channels;

 private:
  velun_shell::States states_;
  std::unique_ptr<velun_shell::Runtime> runtime_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<RecordingChannel>> channels_;
  std::vector<std::string> events_;
};

// Records the one settlement of a call.
class ReplyProbe {
 public:
  ReplyProbe() : state_(std::make_shared<State>()) {}

  velun_shell::Reply reply() const {
    return velun_shell::Reply([state = state_](velun_shell::ReplyValue value) {
      std::lock_guard lock(state->mutex);
      state->value = std::move(value);
      state->thread = std::this_thread::get_id();
      state->settled.notify_all();
    });
  }

  bool settled() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }

  // The settlement, waiting up to 20 s (a loaded machine is slow, never that slow).
  velun_shell::ReplyValue wait() const {
    std::unique_lock lock(state_->mutex);
    state_->settled.wait_for(lock, std::chrono::seconds(20), [&] { return state_->value.has_value(); });
    if (!state_->value) return {velun_shell::ReplyValue::Kind::Error, "\"test: never settled\"", {}};
    return *state_->value;
  }

  std::thread::id thread() const {
    std::lock_guard lock(state_->mutex);
    return state_->thread;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<velun_shell::ReplyValue> value;
    std::thread::id thread;
  };
  std::shared_ptr<State> state_;
};

inline velun_shell::Caller main_caller() { return velun_shell::Caller{"main", "main", true, "velun-app://localhost/"}; }

}  // namespace velun_test
