#pragma once
// The shell's extension commands ("plugin:<extension>|<command>"): the
// clipboard, dialogs, events, process restart, resource release, web-view
// print, window dragging and the updater's commands, as the Extensions the
// bridge runs them through. They run on the main thread.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "bridge/extension.hpp"

namespace velun_shell::detail {

class Dialogs;
class Updater;

// dialogs: native dialogs and printing, the GTK ones when null (tests give
// their own); restart: asks the application to restart, answered
// "not_available" when empty; updater: the updater's commands, answered
// "not_available" when null.
std::shared_ptr<Extensions> shell_extensions(std::shared_ptr<Dialogs> dialogs,
                                             std::function<std::expected<void, std::string>()> restart,
                                             std::unique_ptr<Updater> updater = nullptr);

}  // namespace velun_shell::detail
