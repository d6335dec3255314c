#include "extensions/dialog/dialog.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "extensions/command/command.hpp"
#include "window/window_impl.hpp"

namespace velun_shell::detail {

using nlohmann::json;

namespace {

std::expected<MessageDialog::Kind, std::string> dialog_kind(const PluginCall& call,
                                                            const std::optional<std::string>& kind) {
  if (!kind || *kind == "info") return MessageDialog::Kind::Info;
  if (*kind == "warning") return MessageDialog::Kind::Warning;
  if (*kind == "error") return MessageDialog::Kind::Error;
  return std::unexpected(invalid_args(call.key, "kind", "unknown dialog kind " + *kind));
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

}  // namespace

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

}  // namespace velun_shell::detail
