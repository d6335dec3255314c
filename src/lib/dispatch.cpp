#include "lib/dispatch.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/commands.hpp"
#include "lib/commands/call.hpp"
#include "lib/commands/schema.hpp"
#include "lib/commands/states.hpp"

namespace velun_lib::dispatch {
namespace {

using commands::Call;
using commands::Command;
using commands::schema::Argument;
using commands::schema::Need;
using commands::schema::Source;
using nlohmann::json;

struct Decoded {
  std::shared_ptr<const json> payload;
  std::vector<Call::BoundChannel> channels;
};

std::string invalid_args(const Argument& argument, const Command& command) {
  return "invalid args `" + argument.key + "` for command `" + std::string(command.name) + "`: ";
}

std::string state_missing(const Argument& argument, const Command& command) {
  return "state not registered for key `" + argument.key + "` of command `" + std::string(command.name) +
         "`: the state must be registered before the command is used";
}

constexpr std::string_view not_a_window = "the calling web view is not the web view of a window";

// Arguments may be keys, recovery keys or tokens: every text is wiped
// before the parsed arguments are freed.
void wipe_texts(json& value) {
  if (value.is_string()) velun_shell::detail::wipe(value.get_ref<std::string&>());
  if (value.is_structured()) {
    for (auto& item : value) wipe_texts(item);
  }
}

// The page's JSON text; text that is not JSON reads like a missing object.
std::shared_ptr<const json> parse_payload(const std::string& text) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) parsed = nullptr;
  return std::shared_ptr<const json>(new json(std::move(parsed)), [](const json* held) {
    wipe_texts(*const_cast<json*>(held));
    delete held;
  });
}

std::expected<void, std::string> decode_channel(velun_shell::AppHandle& app, const velun_shell::Caller& caller,
                                                const Argument& argument, const json& value, Decoded& out) {
  const auto id = commands::schema::channel_id(value);
  if (!id) return std::unexpected(id.error());
  auto channel = app.channel(caller, *id);
  if (!channel) return std::unexpected("the page's channel " + std::to_string(*id) + " is not open");
  out.channels.push_back(Call::BoundChannel{argument.key, std::move(channel)});
  return {};
}

// One page argument; the error is the text after the invalid-args prefix.
std::expected<void, std::string> decode_page_argument(velun_shell::AppHandle& app, const Command& command,
                                                      const velun_shell::Invocation& call,
                                                      const Argument& argument, Decoded& out) {
  const std::string name(command.name);
  if (!call.payload.is_json()) {
    return std::unexpected("command " + name + " expected a value for key " + argument.key +
                           " but the IPC call used a bytes payload");
  }
  if (!out.payload) out.payload = parse_payload(call.payload.json());
  const json& root = *out.payload;
  const auto found = root.is_object() ? root.find(argument.key) : root.end();
  if (!root.is_object() || found == root.end()) {
    if (argument.need == Need::Required) {
      return std::unexpected("command " + name + " missing required key " + argument.key);
    }
    return {};
  }
  if (found->is_null() && argument.need == Need::Optional) return {};
  if (argument.type->kind == commands::schema::Kind::Channel) {
    return decode_channel(app, call.caller, argument, *found, out);
  }
  return commands::schema::check(*argument.type, *found);
}

// Decodes the declared arguments in order; the first failure is the call's
// rejection text.
std::expected<Decoded, std::string> decode(velun_shell::AppHandle& app, const Command& command,
                                           const velun_shell::Invocation& call) {
  Decoded out;
  for (const auto& argument : commands::schema::signature(command).arguments) {
    switch (argument.source) {
      case Source::State:
        if (!commands::state_registered(app.states(), argument.state).value_or(true)) {
          return std::unexpected(state_missing(argument, command));
        }
        break;
      case Source::WebView:
        break;
      case Source::Window:
        if (call.caller.window_label.empty()) return std::unexpected(std::string(not_a_window));
        break;
      case Source::Page:
        if (auto decoded = decode_page_argument(app, command, call, argument, out); !decoded) {
          return std::unexpected(invalid_args(argument, command) + decoded.error());
        }
        break;
    }
  }
  return out;
}

void run(velun_shell::AppHandle& app, const Command& command, velun_shell::Invocation call) {
  auto decoded = decode(app, command, call);
  if (!decoded) {
    call.reply.reject_text(decoded.error());
    return;
  }
  command.body(Call(app, command, std::move(call.caller), std::move(decoded->payload),
                    std::move(decoded->channels), std::move(call.reply)));
}

}  // namespace

void dispatch(velun_shell::AppHandle& app, velun_shell::Invocation call) {
  const Command* command = commands::find(call.command);
  if (!command) {
    call.reply.reject_text("Command " + call.command + " not found");
    return;
  }
  if (command->mode == commands::Mode::Main) {
    run(app, *command, std::move(call));
    return;
  }
  // Asynchronous commands decode and run as their own task; the handler
  // returns at once and the task settles the reply when it ends.
  app.runtime().spawn([&app, command, call = std::move(call)]() mutable { run(app, *command, std::move(call)); });
}

}  // namespace velun_lib::dispatch
