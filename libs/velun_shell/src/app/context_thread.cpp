#include "velun_shell/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <string>

namespace velun_shell {
namespace {

struct ThreadWork {
  const std::function<void()>* work;
  std::string name;
  bool failed = false;
  std::string what;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadWork*>(arg);
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  // The failure travels back to the joining thread, which reports it and
  // ends the process; nothing is swallowed here.
  try {
    (*job->work)();
  } catch (const std::exception& e) {
    job->failed = true;
    job->what = e.what();
  }
  return nullptr;
}

}  // namespace

std::expected<void, ThreadFailure> run_on_own_thread(const char* name, std::size_t stack_bytes,
                                                     const std::function<void()>& work) {
  ThreadWork job{&work, name, false, {}};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(ThreadFailure{ThreadFailure::Kind::NotStarted, rc, {}});
  pthread_join(thread, nullptr);
  if (job.failed) return std::unexpected(ThreadFailure{ThreadFailure::Kind::WorkFailed, 0, job.what});
  return {};
}

}  // namespace velun_shell
