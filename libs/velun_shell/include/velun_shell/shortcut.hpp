#pragma once
// The global-shortcut facility's reader of shortcut texts: parts joined by
// "+", the modifiers ("CommandOrControl", "Control", "Super", "Alt",
// "Shift") before the key ("KeyA".."KeyZ", "Digit0".."Digit9", "F1".."F24",
// "Space", "Enter", "Tab", "Backspace", "Delete", "Home", "End", "PageUp",
// "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"). On Linux
// "CommandOrControl" is the Control key.
#include <expected>
#include <string>
#include <string_view>

namespace velun_shell {

struct GlobalShortcut {
  // The toolkit's form, modifiers in a fixed order: "<Control><Alt><Super>k".
  std::string text;
  // The key part of the shortcut text as written ("KeyK").
  std::string key;
};

// The error names the part that cannot be read.
std::expected<GlobalShortcut, std::string> parse_global_shortcut(std::string_view shortcut);

}  // namespace velun_shell
