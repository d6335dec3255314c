#include "extensions/event/event.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/protocol.hpp"
#include "extensions/command/command.hpp"

namespace velun_shell::detail {

using nlohmann::json;

namespace {

std::expected<std::string, std::string> event_name(const PluginCall& call, const json& args) {
  auto name = required_arg<std::string>(call, args, "event");
  if (!name) return std::unexpected(name.error());
  if (!valid_event_name(*name)) {
    return std::unexpected(invalid_args(call.key, "event",
                                        "event names may hold only letters, digits, \"-\", \"/\", \":\" and \"_\""));
  }
  return name;
}

}  // namespace

void event_listen(PluginContext& context, PluginCall& call) {
  with_arguments(call, [&](const json& args) -> std::expected<void, std::string> {
    auto name = event_name(call, args);
    auto handler = required_arg<std::uint64_t>(call, args, "handler");
    if (!name) return std::unexpected(name.error());
    if (!handler) return std::unexpected(handler.error());
    context.events.listen(call.view_id, *name, *handler);
    call.reply.resolve_json(std::to_string(*handler));
    return {};
  });
}

void event_unlisten(PluginContext& context, PluginCall& call) {
  with_arguments(call, [&](const json& args) -> std::expected<void, std::string> {
    auto name = event_name(call, args);
    auto id = required_arg<std::uint64_t>(call, args, "eventId");
    if (!name) return std::unexpected(name.error());
    if (!id) return std::unexpected(id.error());
    context.events.unlisten(call.view_id, *name, *id);
    call.reply.resolve_json("null");
    return {};
  });
}

void event_emit_to(PluginContext& context, PluginCall& call) {
  with_arguments(call, [&](const json& args) -> std::expected<void, std::string> {
    auto name = event_name(call, args);
    auto target = required_arg<std::string>(call, args, "target");
    if (!name) return std::unexpected(name.error());
    if (!target) return std::unexpected(target.error());
    auto payload = args.find("payload");
    std::string text = payload == args.end() ? "null" : payload->dump(-1, ' ', false, json::error_handler_t::replace);
    context.outbox.event(*name, *target, std::move(text));
    call.reply.resolve_json("null");
    return {};
  });
}

}  // namespace velun_shell::detail
