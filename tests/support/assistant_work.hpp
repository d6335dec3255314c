#pragma once
// What tests of the assistant's command shapes share: blocking jobs on
// threads of their own, a temporary HOME, a saved store, and the text of a
// reply.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assistant/persistence.hpp"
#include "assistant/work.hpp"
#include "support/home_at.hpp"

namespace velun_test {

// Blocking jobs on threads of their own (a job may start more); the
// watcher's later looks are dropped (the bodies here answer for themselves).
// A job may hold the last reference to its workers, so the destructor can
// run on one of their own threads: that one is left to end by itself.
class ThreadWorkers final : public velun_lib::assistant::Workers {
 public:
  ~ThreadWorkers() override { join(); }
  void blocking(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(job));
  }
  void after(std::chrono::milliseconds, std::function<void()>) override {}
  void join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
          thread.detach();
        } else {
          thread.join();
        }
      }
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// A saved store with its copy records, as a previous session left it.
inline bool save_store(const std::filesystem::path& store_path, const velun_lib::assistant::Store& store) {
  velun_lib::assistant::Session session;
  session.store_path = store_path;
  session.store = store;
  std::filesystem::create_directories(store_path.parent_path());
  if (!session.save()) return false;
  for (const auto& record : store.copy_journal)
    if (!velun_lib::assistant::persistence::save_copy(session, record)) return false;
  return true;
}

// The text of a reply: the JSON value or the error code.
inline std::string answer(const std::function<void(velun_lib::assistant::Reply)>& start) {
  using velun_lib::assistant::Outcome;
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  start([promise](Outcome outcome) { promise->set_value(outcome ? outcome->dump() : outcome.error()); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<no reply>";
  return future.get();
}

}  // namespace velun_test
