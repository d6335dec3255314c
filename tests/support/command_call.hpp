#pragma once
// Calls a command through the dispatcher as the page of window "main" does,
// with a JSON payload, and waits for its settlement.
#include <string>

#include "lib/dispatch.hpp"
#include "support/fake_app.hpp"

namespace velun_test {

inline velun_shell::ReplyValue call_command(velun_shell::AppHandle& app, const std::string& name,
                                            const std::string& args_json) {
  ReplyProbe probe;
  velun_lib::dispatch::dispatch(
      app, velun_shell::Invocation{name, velun_shell::Payload{velun_shell::Payload::Json{args_json}}, main_caller(),
                                   probe.reply()});
  return probe.wait();
}

}  // namespace velun_test
