#pragma once
// The one system-wide shortcut that starts a quick upload: a strict reader
// of shortcut texts, a replace-with-rollback of the registered shortcut over
// a small registry interface, and the registry over the shell's
// global-shortcut facility, whose presses send the action "files".
//
// A key grab on this desktop is system-wide, and Control is the editing
// modifier here: with Super, CommandOrControl or Control the keys that copy,
// paste, cut, undo, save, select, close and quit (and Space and Tab) are
// refused, so that no shortcut takes copy and paste away from other
// programs.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::desktop::shortcut {

inline constexpr char suggested_shortcut[] = "Control+Alt+Super+KeyK";

// A shortcut that passed parse.
struct Shortcut {
  std::string text;         // as the page wrote it
  std::string accelerator;  // the facility's form; equal accelerators are the same shortcut
  bool operator==(const Shortcut& other) const { return accelerator == other.accelerator; }
};

// The shortcut, or "desktop_shortcut_invalid".
std::expected<Shortcut, std::string> parse(std::string_view text);

class ShortcutRegistry {
 public:
  virtual ~ShortcutRegistry() = default;
  // Success, or an error code.
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) = 0;
};

// Replaces current by next: the new one is registered before the old one is
// removed, and a failed removal removes the new one again. On success
// current equals next; on failure current is unchanged.
std::expected<void, std::string> swap(ShortcutRegistry& registry, std::optional<Shortcut>& current,
                                      const std::optional<Shortcut>& next);

// The registry over the application's global-shortcut facility. Its calls
// are carried out on the main thread while the caller waits, so they must
// not be made on the main thread by anything that holds up the main loop.
// Every refusal to register is "desktop_shortcut_refused", every refusal to
// unregister "desktop_shortcut_remove_failed". A press sends the action
// pressed, on the main thread.
class Registry final : public ShortcutRegistry {
 public:
  Registry(velun_shell::AppHandle& app, std::function<void()> pressed) : app_(app), pressed_(std::move(pressed)) {}
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;

 private:
  velun_shell::AppHandle& app_;
  std::function<void()> pressed_;
};

// The registered shortcut, changed only by a successful swap.
using Current = velun_shell::PoisonLock<std::optional<Shortcut>>;

// The command's work: parse ("desktop_shortcut_invalid", nothing changed),
// then swap holding the lock throughout ("desktop_failed" when it is
// poisoned).
std::expected<void, std::string> set_shortcut(ShortcutRegistry& registry, Current& current,
                                              const std::optional<std::string>& text);

}  // namespace velun_lib::desktop::shortcut
