/*
 * Builds a registry whose press emits the action "files", changes the stored shortcut through it
 * and hands the result to done before returning.
 */
#include <utility>

#include "desktop/desktop.hpp"

namespace velun_lib::desktop {

void desktop_set_shortcut(velun_shell::AppHandle& app, Desktop& desktop, std::optional<std::string> shortcut,
                          std::function<void(std::expected<void, std::string>)> done) {
  shortcut::Registry registry(app, [&app] { emit_action(app, "files"); });
  done(shortcut::set_shortcut(registry, desktop.shortcut, shortcut));
}

}  // namespace velun_lib::desktop
