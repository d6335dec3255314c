#include "extensions/command/command.hpp"

namespace velun_shell::detail {

using nlohmann::json;

std::string_view command_name(std::string_view key) {
  auto bar = key.find('|');
  return bar == std::string_view::npos ? key : key.substr(bar + 1);
}

std::string invalid_args(std::string_view key, std::string_view arg, const std::string& detail) {
  std::string command(command_name(key));
  return "invalid args `" + std::string(arg) + "` for command `" + command + "`: " + detail;
}

std::expected<json, std::string> arguments(const PluginCall& call) {
  if (!call.payload.is_json()) {
    return std::unexpected(invalid_args(call.key, "args", "the call used a bytes payload"));
  }
  json args = json::parse(call.payload.json(), nullptr, false);
  if (args.is_discarded() || !(args.is_object() || args.is_null())) {
    return std::unexpected(invalid_args(call.key, "args", "expected an object of arguments"));
  }
  return args.is_null() ? json::object() : args;
}

}  // namespace velun_shell::detail
