#pragma once
// The clipboard extension: the desktop's clipboard for the page, written and
// read without a click (the page clears a copied recovery key a minute later
// only if the clipboard still holds it).
#include "extensions/command/command.hpp"

namespace velun_shell::detail {

// The target that tells clipboard managers which honour it not to keep the
// text in their history.
inline constexpr const char* kSecretHint = "x-kde-passwordManagerHint";

// "plugin:clipboard|write_text" {text, secret?}: puts text on the clipboard,
// offered with kSecretHint "secret" and not handed to a clipboard manager
// to keep after the application ends, whatever "secret" says.
void clipboard_write_text(PluginContext& context, PluginCall& call);
// "plugin:clipboard|read_text": the clipboard's text, "" when it holds none.
void clipboard_read_text(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
