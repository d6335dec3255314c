#pragma once
// Asking the user before an action that cannot be undone: a native modal
// dialog over the main window titled with the product's name, the caller's
// message, the cancel button first (Return and Escape answer it) and a
// destructive confirm button. The answer is true only when the user chose
// the confirm button.
#include <expected>
#include <functional>
#include <string>

#include "velun_shell/app_handle.hpp"

namespace velun_lib::desktop::confirmation {

// Shows the dialog and hands the answer to done, on the main thread, once.
// Returns at once: the dialog answers through its own signal, so menus and
// quit requests keep flowing while it is open. Off the main thread it shows
// nothing and answers false.
void show(velun_shell::AppHandle& app, const std::string& message, const std::string& confirm_label,
          const std::string& cancel_label, std::function<void(bool)> done);

// The command's body, for other native commands too: posts the dialog to
// the main thread and waits for the answer without a time limit. Must not
// run on the main thread ("desktop_failed" there, instead of a deadlock).
std::expected<bool, std::string> desktop_confirm_destructive(velun_shell::AppHandle& app, const std::string& message,
                                                             const std::string& confirm_label,
                                                             const std::string& cancel_label);

namespace commands {
using confirmation::desktop_confirm_destructive;
}  // namespace commands

}  // namespace velun_lib::desktop::confirmation
