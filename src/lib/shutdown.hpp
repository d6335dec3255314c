#pragma once
// The exit record: the code the process ends with and how far the final exit
// has come. Lock-free; only the quit protocol reads and writes it.
#include <atomic>
#include <cstdint>

namespace velun_lib {

class Shutdown {
 public:
  Shutdown() = default;

  std::int32_t exit_code() const;
  void set_exit_code(std::int32_t code);
  // True for the one caller that starts the final exit sequence.
  bool begin_exit();
  bool exit_started() const;
  void confirm_exit();
  bool exit_confirmed() const;

 private:
  std::atomic<std::int32_t> exit_code_{0};
  std::atomic<bool> exit_started_{false};
  std::atomic<bool> exit_confirmed_{false};
};

}  // namespace velun_lib
