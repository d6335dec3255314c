#include "extensions/extensions.hpp"

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "bridge/protocol.hpp"
#include "extensions/window/window.hpp"

namespace velun_shell::detail {

namespace {

using nlohmann::json;

// The updater's commands answer this until the updater is built in.
constexpr char kNotAvailable[] = "\"not_available\"";

std::string_view command_name(std::string_view key) {
  auto bar = key.find('|');
  return bar == std::string_view::npos ? key : key.substr(bar + 1);
}

std::string invalid_args(std::string_view key, std::string_view arg, const std::string& detail) {
  std::string command(command_name(key));
  return "invalid args `" + std::string(arg) + "` for command `" + command + "`: " + detail;
}

// Reads the argument object; a rejection text when the payload is not one.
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

// One argument of an expected JSON type; nothing when absent or null.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const PluginCall& call, const json& args,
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
std::expected<T, std::string> required_arg(const PluginCall& call, const json& args, const char* key) {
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

std::expected<MessageDialog::Kind, std::string> dialog_kind(const PluginCall& call,
                                                            const std::optional<std::string>& kind) {
  if (!kind || *kind == "info") return MessageDialog::Kind::Info;
  if (*kind == "warning") return MessageDialog::Kind::Warning;
  if (*kind == "error") return MessageDialog::Kind::Error;
  return std::unexpected(invalid_args(call.key, "kind", "unknown dialog kind " + *kind));
}

void dialog_message(PluginContext& context, PluginCall& call) {
  with_arguments(call, [&](const json& args) -> std::expected<void, std::string> {
    MessageDialog dialog;
    auto message = required_arg<std::string>(call, args, "message");
    auto title = optional_arg<std::string>(call, args, "title");
    auto kind = optional_arg<std::string>(call, args, "kind");
    auto ok = optional_arg<std::string>(call, args, "okLabel");
    auto cancel = optional_arg<std::string>(call, args, "cancelLabel");
    auto buttons = optional_arg<std::string>(call, args, "buttons");
    if (!message) return std::unexpected(message.error());
    for (auto* text : {&title, &kind, &ok, &cancel, &buttons}) {
      if (!*text) return std::unexpected(text->error());
    }
    auto dialog_kind_value = dialog_kind(call, *kind);
    if (!dialog_kind_value) return std::unexpected(dialog_kind_value.error());
    if (*buttons && **buttons != "Ok" && **buttons != "OkCancel") {
      return std::unexpected(invalid_args(call.key, "buttons", "unknown buttons " + **buttons));
    }
    dialog.message = *message;
    dialog.title = title->value_or("");
    dialog.kind = *dialog_kind_value;
    dialog.two_buttons = buttons->value_or("OkCancel") == "OkCancel";
    dialog.ok_label = ok->value_or("");
    dialog.cancel_label = cancel->value_or("");
    context.dialogs.message(window_of(GTK_WIDGET(call.view)), dialog,
                            [reply = call.reply](bool ok_chosen) mutable {
                              reply.resolve_json(ok_chosen ? "true" : "false");
                            });
    return {};
  });
}

std::expected<std::vector<FileFilter>, std::string> file_filters(const PluginCall& call, const json& args) {
  std::vector<FileFilter> filters;
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return filters;
  if (!it->is_array()) return std::unexpected(invalid_args(call.key, "filters", "expected an array"));
  for (const auto& entry : *it) {
    auto name = entry.find("name");
    auto extensions = entry.find("extensions");
    if (!entry.is_object() || name == entry.end() || !name->is_string() || extensions == entry.end() ||
        !extensions->is_array()) {
      return std::unexpected(invalid_args(call.key, "filters", "expected {name, extensions} records"));
    }
    FileFilter filter{name->get<std::string>(), {}};
    for (const auto& ext : *extensions) {
      if (!ext.is_string()) return std::unexpected(invalid_args(call.key, "filters", "an extension is not text"));
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

void dialog_open(PluginContext& context, PluginCall& call) {
  with_arguments(call, [&](const json& args) -> std::expected<void, std::string> {
    auto title = optional_arg<std::string>(call, args, "title");
    auto default_path = optional_arg<std::string>(call, args, "defaultPath");
    auto directory = optional_arg<bool>(call, args, "directory");
    auto multiple = optional_arg<bool>(call, args, "multiple");
    auto filters = file_filters(call, args);
    if (!title) return std::unexpected(title.error());
    if (!default_path) return std::unexpected(default_path.error());
    if (!directory) return std::unexpected(directory.error());
    if (!multiple) return std::unexpected(multiple.error());
    if (!filters) return std::unexpected(filters.error());
    OpenDialog dialog{title->value_or(""), directory->value_or(false), multiple->value_or(false),
                      default_path->value_or(""), std::move(*filters)};
    bool many = dialog.multiple;
    context.dialogs.open(window_of(GTK_WIDGET(call.view)), dialog,
                         [reply = call.reply, many](std::optional<std::vector<std::string>> chosen) mutable {
                           if (!chosen || chosen->empty()) return reply.resolve_json("null");
                           json answer = many ? json(*chosen) : json(chosen->front());
                           reply.resolve_json(answer.dump(-1, ' ', false, json::error_handler_t::replace));
                         });
    return {};
  });
}

std::expected<std::string, std::string> event_name(const PluginCall& call, const json& args) {
  auto name = required_arg<std::string>(call, args, "event");
  if (!name) return std::unexpected(name.error());
  if (!valid_event_name(*name)) {
    return std::unexpected(invalid_args(call.key, "event",
                                        "event names may hold only letters, digits, \"-\", \"/\", \":\" and \"_\""));
  }
  return name;
}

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

void process_restart(PluginContext& context, PluginCall& call) {
  if (!context.restart) return call.reply.reject_json(kNotAvailable);
  call.reply.resolve_json("null");
  context.restart();
}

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

void webview_print(PluginContext& context, PluginCall& call) {
  context.dialogs.print(call.view);
  call.reply.resolve_json("null");
}

void window_start_dragging(PluginContext&, PluginCall& call) {
  auto started = start_dragging(call.view);
  if (!started) return call.reply.reject_json(json(started.error()).dump());
  call.reply.resolve_json("null");
}

void updater_not_available(PluginContext&, PluginCall& call) { call.reply.reject_json(kNotAvailable); }

using Route = void (*)(PluginContext&, PluginCall&);

const std::map<std::string_view, Route>& routes() {
  static const std::map<std::string_view, Route> table = {
      {"plugin:dialog|message", dialog_message},
      {"plugin:dialog|open", dialog_open},
      {"plugin:event|listen", event_listen},
      {"plugin:event|unlisten", event_unlisten},
      {"plugin:event|emit_to", event_emit_to},
      {"plugin:process|restart", process_restart},
      {"plugin:resources|close", resources_close},
      {"plugin:updater|check", updater_not_available},
      {"plugin:updater|download", updater_not_available},
      {"plugin:updater|install", updater_not_available},
      {"plugin:updater|download_and_install", updater_not_available},
      {"plugin:webview|print", webview_print},
      {"plugin:window|start_dragging", window_start_dragging},
  };
  return table;
}

}  // namespace

bool run_plugin(PluginContext& context, PluginCall& call) {
  auto it = routes().find(call.key);
  if (it == routes().end()) return false;
  it->second(context, call);
  return true;
}

}  // namespace velun_shell::detail
