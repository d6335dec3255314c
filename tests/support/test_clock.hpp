#pragma once
// A steady clock that moves only when the test moves it, for the modules
// that take a clock: a test states how much time passes instead of waiting
// for it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace velun_test {

class TestClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  time_point now() const { return time_point(std::chrono::nanoseconds(ticks_.load())); }
  void advance(std::chrono::nanoseconds by) { ticks_ += by.count(); }
  // The clock as the modules take it; the clock must outlive its users.
  std::function<time_point()> function() const {
    return [this] { return now(); };
  }

 private:
  // Far from zero, so that a time before the start is still a valid time.
  std::atomic<std::int64_t> ticks_{std::int64_t{1'000'000} * 1'000'000'000};
};

}  // namespace velun_test
