/*
 * Turns a shortcut text into a registered system-wide key grab. set_shortcut parses the text
 * first, then locks the current shortcut and lets swap move the registration from the old one to
 * the new. The Registry methods carry each step to the main thread and wait for its result. A bad
 * text therefore costs no change to any registration, and the stored shortcut changes only after
 * the registry calls it depends on have succeeded. Failures come back as short code strings; the
 * facility's own error text is dropped.
 */
#include "desktop/shortcut/shortcut.hpp"

#include <array>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include "velun_shell/runtime.hpp"
#include "velun_shell/shortcut.hpp"

namespace velun_lib::desktop::shortcut {
namespace {

constexpr char invalid[] = "desktop_shortcut_invalid";
constexpr char refused[] = "desktop_shortcut_refused";
constexpr char remove_failed[] = "desktop_shortcut_remove_failed";
constexpr char rollback_failed[] = "desktop_shortcut_rollback_failed";

// Compared exactly, case included: "shift" or "Ctrl" is not a modifier.
constexpr std::array<std::string_view, 5> modifiers = {"Super", "Shift", "CommandOrControl", "Alt", "Control"};
constexpr std::array<std::string_view, 13> named_keys = {
    "Space", "Enter",  "Tab",      "Backspace", "Delete",    "Home",      "End",
    "PageUp", "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"};
// Copy, paste, cut, undo, select all, save, close, quit, and the system's
// own Space and Tab.
constexpr std::array<std::string_view, 10> reserved_keys = {"KeyA", "KeyC", "KeyQ", "KeyS", "KeyV",
                                                            "KeyW", "KeyX", "KeyZ", "Space", "Tab"};
// Moving and editing in text, redo, find, new tab and print: taken from
// every program by a grab, so refused with an editing modifier unless Alt
// joins it.
constexpr std::array<std::string_view, 15> text_editing_keys = {
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Backspace", "Delete", "Home", "End",
    "Enter",   "PageUp",    "PageDown",  "KeyY",       "KeyF",      "KeyT",   "KeyP"};
// The modifiers that hold the copy-and-paste keys on this desktop: Control
// as well, since a grab is system-wide and Control copies and pastes here.
constexpr std::array<std::string_view, 3> editing_modifiers = {"Super", "CommandOrControl", "Control"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  for (auto item : list) {
    if (text == item) return true;
  }
  return false;
}

// Empty pieces are kept: "Alt++KeyK" gives "Alt", "" and "KeyK", and parse then refuses the empty
// modifier. Even an empty text gives one part, which parse relies on when it takes the last part
// as the key and subtracts one from the count.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto plus = text.find('+');
    parts.push_back(text.substr(0, plus));
    if (plus == std::string_view::npos) return parts;
    text.remove_prefix(plus + 1);
  }
}

bool accepted_key(std::string_view key) {
  if (one_of(key, named_keys)) return true;
  if (key.size() == 4 && key.starts_with("Key")) return key[3] >= 'A' && key[3] <= 'Z';
  if (key.size() == 6 && key.starts_with("Digit")) return key[5] >= '0' && key[5] <= '9';
  if (key.size() < 2 || key[0] != 'F') return false;
  int number = 0;
  for (char c : key.substr(1)) {
    // The bound is tested before the next digit is added, so a long text cannot overflow the
    // number: "F999" reaches 99 after two digits and is refused at the third.
    if (c < '0' || c > '9' || number > 24) return false;
    number = number * 10 + (c - '0');
  }
  // Written back, the number must give the same text (no leading zero).
  return number >= 1 && number <= 24 && key == "F" + std::to_string(number);
}

// Runs fn on the main thread and waits for its answer (at once when
// already there, which would otherwise wait on itself).
std::expected<void, std::string> on_main(std::function<std::expected<void, std::string>()> fn) {
  if (velun_shell::on_main_thread()) return fn();
  // Shared with the posted function, so that the promise outlives set_value even when the waiting
  // caller wakes and returns first.
  auto answer = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto future = answer->get_future();
  velun_shell::post_main([answer, fn = std::move(fn)] { answer->set_value(fn()); });
  // There is no time limit: the caller stays blocked until the main loop has run the function.
  return future.get();
}

}  // namespace

std::expected<Shortcut, std::string> parse(std::string_view text) {
  const auto parts = split(text);
  const std::span<const std::string_view> given(parts.data(), parts.size() - 1);
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (!one_of(given[i], modifiers)) return std::unexpected(std::string(invalid));
    // A repeated modifier is refused, as in "Shift+Shift+F5".
    for (std::size_t j = 0; j < i; ++j) {
      if (given[j] == given[i]) return std::unexpected(std::string(invalid));
    }
  }
  const std::string_view key = parts.back();
  const bool key_accepted = accepted_key(key);
  auto parsed = velun_shell::parse_global_shortcut(text);
  if (!parsed || given.empty()) return std::unexpected(std::string(invalid));
  bool editing = false, beyond_shift = false, alt = false;
  for (auto modifier : given) {
    editing = editing || one_of(modifier, editing_modifiers);
    // Shift alone is not enough: "Shift+F5" is refused, while "Alt+F5" passes this test.
    beyond_shift = beyond_shift || modifier != "Shift";
    alt = alt || modifier == "Alt";
  }
  if (editing && one_of(std::string_view(parsed->key), reserved_keys)) return std::unexpected(std::string(invalid));
  // Alt lifts the refusal for this list only: "Control+KeyF" is refused and "Control+Alt+KeyF" is
  // not, whereas the reserved keys above stay refused with Alt too.
  if (editing && !alt && one_of(key, text_editing_keys)) return std::unexpected(std::string(invalid));
  if (!beyond_shift || !key_accepted) return std::unexpected(std::string(invalid));
  return Shortcut{std::string(text), parsed->text};
}

std::expected<void, std::string> swap(ShortcutRegistry& registry, std::optional<Shortcut>& current,
                                      const std::optional<Shortcut>& next) {
  // Equality looks at the accelerator alone, so another spelling of the same shortcut makes no
  // registry call and the old text stays stored. Two empty values also end here, which is why next
  // can be dereferenced below when current is empty.
  if (current == next) return {};
  if (!current) {
    if (auto registered = registry.register_shortcut(*next); !registered) return registered;
    current = next;
    return {};
  }
  if (!next) {
    if (auto removed = registry.unregister_shortcut(*current); !removed) return removed;
    current.reset();
    return {};
  }
  // When this fails the old shortcut has not been touched and stays in force.
  if (auto registered = registry.register_shortcut(*next); !registered) return registered;
  auto removed = registry.unregister_shortcut(*current);
  if (removed) {
    current = next;
    return {};
  }
  auto rolled_back = registry.unregister_shortcut(*next);
  // The new shortcut is gone again and current still holds the old one, so the caller gets the
  // error of the failed removal.
  if (rolled_back) return removed;
  std::fprintf(stderr, "[WARN] Nie udało się wycofać nowego skrótu: %s; %s\n", removed.error().c_str(),
               rolled_back.error().c_str());
  // Both shortcuts may still be registered at this point while current names only the old one; the
  // code of its own tells this case from a clean rollback.
  return std::unexpected(std::string(rollback_failed));
}

std::expected<void, std::string> Registry::register_shortcut(const Shortcut& shortcut) {
  velun_shell::AppHandle* app = &app_;
  // Captures copies and a pointer to the application instead of this: the posted function then
  // does not refer to the Registry, which desktop_set_shortcut makes as a local.
  auto done = on_main([app, accelerator = shortcut.accelerator, pressed = pressed_] {
    return app->register_shortcut(accelerator, pressed);
  });
  if (!done) return std::unexpected(std::string(refused));
  return {};
}

std::expected<void, std::string> Registry::unregister_shortcut(const Shortcut& shortcut) {
  velun_shell::AppHandle* app = &app_;
  auto done = on_main([app, accelerator = shortcut.accelerator] { return app->unregister_shortcut(accelerator); });
  if (!done) return std::unexpected(std::string(remove_failed));
  return {};
}

std::expected<void, std::string> set_shortcut(ShortcutRegistry& registry, Current& current_shortcut,
                                              const std::optional<std::string>& text) {
  // Without a text next stays empty, which makes swap remove the current shortcut.
  std::optional<Shortcut> next;
  if (text) {
    auto parsed = parse(*text);
    if (!parsed) return std::unexpected(parsed.error());
    next = std::move(*parsed);
  }
  // Held while swap waits for the main thread, so code on the main thread must not block on this
  // lock: each side would wait for the other.
  auto current = current_shortcut.lock();
  if (!current) return std::unexpected(std::string("desktop_failed"));
  return swap(registry, **current, next);
}

}  // namespace velun_lib::desktop::shortcut
