#include "velun_shell/invoke.hpp"

#include <nlohmann/json.hpp>

namespace velun_shell {

void Reply::reject_text(const std::string& text) { reject_json(nlohmann::json(text).dump()); }

Reply::State::~State() {
  if (!settled.exchange(true) && sink) {
    sink({ReplyValue::Kind::Error, nlohmann::json("the command ended without a reply").dump(), {}});
  }
}

}  // namespace velun_shell
