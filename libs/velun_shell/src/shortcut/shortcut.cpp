#include "velun_shell/shortcut.hpp"

#include <gdk/gdk.h>

#include <array>
#include <cstddef>
#include <utility>

namespace velun_shell {
namespace {

enum Modifier : unsigned { Control = 1, Alt = 2, Shift = 4, Super = 8 };

constexpr std::pair<std::string_view, unsigned> modifier_names[] = {
    {"CommandOrControl", Control}, {"Control", Control}, {"Alt", Alt}, {"Shift", Shift}, {"Super", Super},
};

constexpr std::pair<std::string_view, std::string_view> key_names[] = {
    {"Space", "space"},   {"Enter", "Return"},       {"Tab", "Tab"},          {"Backspace", "BackSpace"},
    {"Delete", "Delete"}, {"Home", "Home"},          {"End", "End"},          {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"}, {"ArrowUp", "Up"},    {"ArrowDown", "Down"},   {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
};

// The toolkit's key name of a key part, or empty.
std::string key_name(std::string_view key) {
  if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z') {
    return std::string(1, static_cast<char>(key[3] - 'A' + 'a'));
  }
  if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9') return std::string(1, key[5]);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
    const int number = key.size() == 2 ? key[1] - '0' : (key[1] - '0') * 10 + (key[2] - '0');
    if ((key.size() == 2 || (key[2] >= '0' && key[2] <= '9')) && number >= 1 && number <= 24) return std::string(key);
    return {};
  }
  for (const auto& [name, gtk] : key_names) {
    if (key == name) return std::string(gtk);
  }
  return {};
}

}  // namespace

std::expected<GlobalShortcut, std::string> parse_global_shortcut(std::string_view shortcut) {
  unsigned modifiers = 0;
  std::string_view rest = shortcut;
  std::string_view key;
  while (true) {
    const auto plus = rest.find('+');
    if (plus == std::string_view::npos) {
      key = rest;
      break;
    }
    const std::string_view part = rest.substr(0, plus);
    rest.remove_prefix(plus + 1);
    bool known = false;
    for (const auto& [name, bit] : modifier_names) {
      if (part == name) {
        modifiers |= bit;
        known = true;
      }
    }
    if (!known) return std::unexpected("unknown modifier \"" + std::string(part) + "\"");
  }
  const std::string name = key_name(key);
  if (name.empty() || gdk_keyval_from_name(name.c_str()) == GDK_KEY_VoidSymbol) {
    return std::unexpected("unknown key \"" + std::string(key) + "\"");
  }
  std::string text;
  if (modifiers & Control) text += "<Control>";
  if (modifiers & Alt) text += "<Alt>";
  if (modifiers & Shift) text += "<Shift>";
  if (modifiers & Super) text += "<Super>";
  return GlobalShortcut{text + name, std::string(key)};
}

}  // namespace velun_shell
