// The menu item model and the accelerator syntax; nothing here needs a
// display.
#include <algorithm>
#include <cctype>
#include <map>

#include "velun_shell/menu.hpp"

namespace velun_shell {
namespace {

// The parameter is an unsigned char because std::tolower must not be given the negative values a
// plain char may hold.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The toolkit's name of a key the accelerator syntax names, or nothing.
std::optional<std::string> key_name(std::string_view key) {
  // A letter or digit names itself in lower case, so "Z" gives "z"; punctuation needs its
  // spelled-out name. A "+" arrives here only from the "Ctrl++" case, since it is otherwise the
  // separator.
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    static const std::map<char, std::string> punctuation = {
        {'[', "bracketleft"}, {']', "bracketright"}, {',', "comma"},       {'.', "period"},
        {'/', "slash"},       {';', "semicolon"},    {'\'', "apostrophe"}, {'-', "minus"},
        {'=', "equal"},       {'`', "grave"},        {'\\', "backslash"},  {'+', "plus"}};
    auto it = punctuation.find(key[0]);
    if (it != punctuation.end()) return it->second;
    return std::nullopt;
  }
  const std::string name = lower(key);
  // "f12" becomes "F12", and a leading zero drops out: "f05" gives "F5". Numbers outside 1 to 24
  // yield nothing, so "f0" and "f25" are refused.
  if (name.size() >= 2 && name[0] == 'f' &&
      std::ranges::all_of(name.substr(1), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
    return std::nullopt;
  }
  // Several spellings may lead to one key, as "esc" and "escape" do. The entry for "plus" makes
  // "Ctrl+Plus" equal to "Ctrl++".
  static const std::map<std::string, std::string> named = {
      {"up", "Up"},          {"down", "Down"},          {"left", "Left"},
      {"right", "Right"},    {"arrowup", "Up"},         {"arrowdown", "Down"},
      {"arrowleft", "Left"}, {"arrowright", "Right"},   {"backspace", "BackSpace"},
      {"delete", "Delete"},  {"enter", "Return"},       {"return", "Return"},
      {"tab", "Tab"},        {"space", "space"},        {"escape", "Escape"},
      {"esc", "Escape"},     {"home", "Home"},          {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"plus", "plus"},
      {"insert", "Insert"}};
  auto it = named.find(name);
  if (it != named.end()) return it->second;
  return std::nullopt;
}

}  // namespace

// Splits text at the plus signs: the last part is the key, those before it are modifiers in
// whatever order. One unknown part refuses the whole text, and spaces are not trimmed, so "Ctrl +
// A" fails on "Ctrl ".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  std::vector<std::string_view> parts;
  // "Ctrl++" names the plus key.
  const bool plus_key = text.size() >= 2 && text.ends_with("++");
  // Without its last character "Ctrl++" is "Ctrl+", which splits into "Ctrl" and an empty part;
  // that empty part is replaced by "+" after the loop.
  std::string_view rest = plus_key ? text.substr(0, text.size() - 1) : text;
  for (std::size_t start = 0;;) {
    const std::size_t plus = rest.find('+', start);
    parts.push_back(rest.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (plus_key) parts.back() = "+";
  // An empty text and one with a trailing separator, such as "Ctrl+", both end in an empty part,
  // so there is no key.
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string modifier = lower(parts[i]);
    // The model keeps one flag for all these spellings; the GTK menu turns it into the Control
    // key.
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "cmd" || modifier == "command" ||
        modifier == "ctrl" || modifier == "control" || modifier == "primary") {
      accelerator.primary = true;
    } else if (modifier == "shift") {
      accelerator.shift = true;
    } else if (modifier == "alt" || modifier == "option") {
      accelerator.alt = true;
    } else {
      return std::nullopt;
    }
  }
  auto key = key_name(parts.back());
  if (!key) return std::nullopt;
  accelerator.key = std::move(*key);
  return accelerator;
}

MenuItem::MenuItem(Kind kind, std::string id, StandardItem role, std::string text, bool enabled,
                   std::optional<Accelerator> accelerator)
    : kind_(kind),
      id_(std::move(id)),
      role_(role),
      accelerator_(std::move(accelerator)),
      text_(std::move(text)),
      enabled_(enabled) {}

// An accelerator that does not parse leaves the item without one, and the caller is not told. Hide
// only fills the role, which the GTK menus read for standard items alone.
std::shared_ptr<MenuItem> MenuItem::normal(std::string id, std::string text, bool enabled,
                                           std::string_view accelerator) {
  std::optional<Accelerator> parsed;
  if (!accelerator.empty()) parsed = parse_accelerator(accelerator);
  return std::make_shared<MenuItem>(Kind::Normal, std::move(id), StandardItem::Hide, std::move(text), enabled,
                                    std::move(parsed));
}

// No accelerator is stored: the GTK menu picks the keys by role, and acts on the role instead of
// the empty id.
std::shared_ptr<MenuItem> MenuItem::standard(StandardItem role, std::string text) {
  return std::make_shared<MenuItem>(Kind::Standard, std::string(), role, std::move(text), true, std::nullopt);
}

std::shared_ptr<MenuItem> MenuItem::separator() {
  return std::make_shared<MenuItem>(Kind::Separator, std::string(), StandardItem::Hide, std::string(), true,
                                    std::nullopt);
}

std::string MenuItem::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool MenuItem::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::expected<void, std::string> MenuItem::set_text(std::string text) {
  {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  // Must follow the block that holds the lock, since notify takes mutex_ itself. Views are told
  // even when the text has not changed.
  notify();
  return {};
}

std::expected<void, std::string> MenuItem::set_enabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  notify();
  return {};
}

// The item does not keep its views alive. Dropping the expired ones here stops the list from
// growing when menus are rebuilt around the same item. The new view is not told the present state,
// so new_item sets that on the widget first.
void MenuItem::attach(std::weak_ptr<View> view) {
  std::lock_guard lock(mutex_);
  std::erase_if(views_, [](const auto& v) { return v.expired(); });
  views_.push_back(std::move(view));
}

void MenuItem::notify() {
  // Strong references keep each view object in being until its changed call returns, even if its
  // owner lets go of it meanwhile.
  std::vector<std::shared_ptr<View>> live;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(views_, [](const auto& v) { return v.expired(); });
    for (const auto& view : views_) {
      if (auto held = view.lock()) live.push_back(std::move(held));
    }
  }
  // Views are told outside the lock: they read the item back.
  for (const auto& view : live) view->changed(*this);
}

}  // namespace velun_shell
