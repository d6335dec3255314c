#pragma once
// An application handle for transfer tests: a real run time, recorded
// events (waited for as they come), and emits that can be made to fail.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/runtime.hpp"
#include "velun_shell/states.hpp"

namespace velun_test {

class EventApp final : public velun_shell::AppHandle {
 public:
  EventApp() : runtime_(velun_shell::Runtime::start(2, 2)) {}
  ~EventApp() override { runtime_->stop(); }

  velun_shell::States& states() override { return states_; }
  velun_shell::Runtime& runtime() override { return *runtime_; }
  std::shared_ptr<velun_shell::Channel> channel(const velun_shell::Caller&, std::uint64_t) override { return nullptr; }
  bool emit(const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (fail_emits) return false;
    events_.push_back(event + " " + payload);
    emitted_.notify_all();
    return true;
  }
  bool emit_to(const std::string& label, const std::string& event, const std::string& payload) override {
    return emit(label + ":" + event, payload);
  }
  std::expected<std::filesystem::path, std::string> data_dir() override { return std::unexpected("none in tests"); }
  std::expected<std::filesystem::path, std::string> cache_dir() override {
    if (cache_folder) return *cache_folder;
    return std::unexpected("none in tests");
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until at least count events named event were emitted; false when
  // timeout passes first.
  bool wait_events(const std::string& event, std::size_t count, std::chrono::milliseconds timeout) {
    const std::string prefix = event + " ";
    std::unique_lock lock(mutex_);
    return emitted_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::ranges::count_if(
                 events_, [&](const std::string& line) { return line.starts_with(prefix); })) >= count;
    });
  }
  int attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

  std::atomic<bool> fail_emits{false};
  // Set before the first command, for commands that stage files in the cache.
  std::optional<std::filesystem::path> cache_folder;

 private:
  velun_shell::States states_;
  std::unique_ptr<velun_shell::Runtime> runtime_;
  mutable std::mutex mutex_;
  std::condition_variable emitted_;
  std::vector<std::string> events_;
  int attempts_ = 0;
};

}  // namespace velun_test
