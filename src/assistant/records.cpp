/*
 * Converts a clock time to whole unsigned milliseconds, rounding down and giving 0 before the
 * epoch.
 */
#include "assistant/records.hpp"

namespace velun_lib::assistant {

std::uint64_t now_ms(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch());
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(since.count());
}

}  // namespace velun_lib::assistant
