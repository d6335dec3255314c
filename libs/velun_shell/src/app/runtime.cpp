#include "velun_shell/runtime.hpp"

#include <glib.h>

#include <asio.hpp>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/guard.hpp"

namespace velun_shell {

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::thread_pool blocking;
  std::vector<std::thread> workers;
  std::atomic<bool> stopped{false};

  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime() = default;

std::unique_ptr<Runtime> Runtime::start(unsigned workers, unsigned blocking) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  if (blocking == 0) blocking = std::max(8u, 2 * workers);
  std::unique_ptr<Runtime> runtime(new Runtime());
  runtime->impl_ = std::make_unique<Impl>(blocking);
  for (unsigned i = 0; i < workers; ++i) {
    runtime->impl_->workers.emplace_back([impl = runtime->impl_.get()] {
      // A handler that throws (a task, a timer's completion) ends only
      // itself: run() may be called again after an exception left it.
      for (bool stopped = false; !stopped;) {
        detail::guarded("a task of the run time", [&] {
          impl->io.run();
          stopped = true;
        });
      }
    });
  }
  return runtime;
}

Runtime::~Runtime() { stop(); }

asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::spawn(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void Runtime::spawn_blocking_raw(std::function<void()> fn) {
  // The blocking pool's threads do not survive an exception: catch it here.
  asio::post(impl_->blocking, [fn = std::move(fn)] { detail::guarded("a job of the blocking pool", fn); });
}

void Runtime::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
  impl_->blocking.stop();
  impl_->blocking.join();
}

namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  detail::guarded("work posted to the main thread", *fn);
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_posted, boxed, free_posted);
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id.load(); }

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

}  // namespace velun_shell
