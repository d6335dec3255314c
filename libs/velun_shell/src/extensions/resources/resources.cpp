#include "extensions/resources/resources.hpp"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "extensions/command/command.hpp"

namespace velun_shell::detail {

using nlohmann::json;

void resources_close(PluginContext& context, PluginCall& call) {
  with_arguments(call, [&](const json& args) -> std::expected<void, std::string> {
    auto rid = required_arg<std::uint64_t>(call, args, "rid");
    if (!rid) return std::unexpected(rid.error());
    if (*rid > UINT32_MAX || !context.resources.close(static_cast<std::uint32_t>(*rid))) {
      call.reply.reject_json("\"resource_not_found\"");
      return {};
    }
    call.reply.resolve_json("null");
    return {};
  });
}

}  // namespace velun_shell::detail
