#pragma once
// What one extension command receives, and how it reads the argument object
// of its call: a missing, mistyped or unknown argument rejects the call with
// the text the page expects.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bridge/extension.hpp"

namespace velun_shell::detail {

class Dialogs;
class Updater;

// Ends the application and starts it again; the error is the code the
// restart command rejects with when that cannot be done.
using Restart = std::function<std::expected<void, std::string>()>;

struct PluginContext {
  EventHub& events;
  Outbox& outbox;
  ResourceTable& resources;
  Dialogs& dialogs;
  const Restart& restart;
  Updater* updater;  // null: the updater's commands answer "not_available"
};

// One extension command; main thread.
using Route = void (*)(PluginContext&, PluginCall&);

// The updater's commands answer this when the shell has no updater
// settings, and so does a restart when the application gave no way to
// restart.
inline constexpr char kNotAvailable[] = "\"not_available\"";

std::string invalid_args(std::string_view key, std::string_view arg, const std::string& detail);

// Reads the argument object; a rejection text when the payload is not one.
std::expected<nlohmann::json, std::string> arguments(const PluginCall& call);

std::string_view command_name(std::string_view key);

// One argument of an expected JSON type; nothing when absent or null.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const PluginCall& call, const nlohmann::json& args,
                                                          const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  bool fits = false;
  if constexpr (std::is_same_v<T, std::string>) fits = it->is_string();
  else if constexpr (std::is_same_v<T, bool>) fits = it->is_boolean();
  else if constexpr (std::is_same_v<T, std::uint64_t>) fits = it->is_number_unsigned();
  else fits = true;
  if (!fits) return std::unexpected(invalid_args(call.key, key, "a value of the wrong type"));
  return std::optional<T>{it->get<T>()};
}

template <class T>
std::expected<T, std::string> required_arg(const PluginCall& call, const nlohmann::json& args, const char* key) {
  auto value = optional_arg<T>(call, args, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) {
    return std::unexpected(invalid_args(call.key, key, "command " + std::string(command_name(call.key)) +
                                                           " missing required key " + key));
  }
  return std::move(**value);
}

// Reads arguments with fn(args) -> expected<void, text>; a failure rejects.
template <class Fn>
void with_arguments(PluginCall& call, Fn fn) {
  auto args = arguments(call);
  if (!args) return call.reply.reject_text(args.error());
  std::expected<void, std::string> outcome = fn(*args);
  if (!outcome) call.reply.reject_text(outcome.error());
}

}  // namespace velun_shell::detail
