#pragma once
// The asynchronous run time shared by every native command: one worker per
// core for asynchronous work and timers, a separate blocking pool for file
// system, secret store, child process and crypto work, and posting onto the
// desktop main thread. Cancellation uses std::stop_source / std::stop_token.
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace asio {
class io_context;
}

namespace velun_shell {

// A blocking job that ended without producing its result (it threw, or the
// pool shut down before running it). Commands map this to their family code.
struct JobFailed {
  std::string what;
};

class Runtime {
 public:
  // workers = 0 means one per core; blocking = 0 means a default pool size.
  static std::unique_ptr<Runtime> start(unsigned workers = 0, unsigned blocking = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io();

  // Runs fn on an asynchronous worker.
  void spawn(std::function<void()> fn);
  // Runs fn on the blocking pool.
  void spawn_blocking_raw(std::function<void()> fn);

  // Runs job on the blocking pool and hands its result, or JobFailed when the
  // job ended without one, to done (called on the blocking thread).
  template <class Job, class Done>
  void spawn_blocking(Job job, Done done) {
    using T = std::invoke_result_t<Job&>;
    spawn_blocking_raw([job = std::move(job), done = std::move(done)]() mutable {
      std::expected<Completed<T>, JobFailed> result = run_guarded(job);
      done(std::move(result));
    });
  }

  // Stops accepting work and joins every thread. Pending jobs are dropped.
  void stop();

  // Void results travel as this empty value.
  struct Unit {};
  template <class T>
  using Completed = std::conditional_t<std::is_void_v<T>, Unit, T>;

 private:
  Runtime();
  template <class Job>
  static auto run_guarded(Job& job) -> std::expected<Completed<std::invoke_result_t<Job&>>, JobFailed> {
    using T = std::invoke_result_t<Job&>;
    // A job is expected to report failures as values; an exception escaping
    // it (allocation failure, a bug) is turned into JobFailed, never hidden.
    try {
      if constexpr (std::is_void_v<T>) {
        job();
        return Unit{};
      } else {
        return job();
      }
    } catch (const std::exception& e) {
      return std::unexpected(JobFailed{e.what()});
    }
  }

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Posts fn onto the desktop main thread (the GTK main context). Safe from any
// thread; fn runs once.
void post_main(std::function<void()> fn);

// True on the thread that runs the desktop main loop.
bool on_main_thread();

// Marks the calling thread as the main thread (called once by the shell).
void mark_main_thread();

}  // namespace velun_shell
