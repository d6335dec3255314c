#include "velun_shell/invoke.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace velun_shell {

namespace detail {
void wipe_memory(void* data, std::size_t size) noexcept {
  if (data && size > 0) sodium_memzero(data, size);
}
}  // namespace detail

namespace {
// Refusal texts may quote what the page sent, which need not be valid UTF-8:
// such bytes are written as U+FFFD rather than failing the refusal itself.
std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void Reply::reject_text(const std::string& text) { reject_json(json_text(text)); }

Reply::State::~State() {
  if (!settled.exchange(true) && sink) {
    sink({ReplyValue::Kind::Error, json_text("the command ended without a reply"), {}});
  }
}

}  // namespace velun_shell
