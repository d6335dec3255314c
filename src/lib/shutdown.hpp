#pragma once
// The exit record: the code the process ends with and how far the final exit
// has come. Lock-free; only the quit protocol reads and writes it.
#include <atomic>
#include <cstdint>

#include "desktop/quit/quit.hpp"

namespace velun_lib {

class Shutdown final : public desktop::quit::ExitRecord {
 public:
  Shutdown() = default;

  std::int32_t exit_code() const override;
  void set_exit_code(std::int32_t code) override;
  // True for the one caller that starts the final exit sequence.
  bool begin_exit() override;
  bool exit_started() const override;
  void confirm_exit() override;
  bool exit_confirmed() const override;

 private:
  std::atomic<std::int32_t> exit_code_{0};
  std::atomic<bool> exit_started_{false};
  std::atomic<bool> exit_confirmed_{false};
};

}  // namespace velun_lib
