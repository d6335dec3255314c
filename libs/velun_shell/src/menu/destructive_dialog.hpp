#pragma once
// The question before an action that cannot be undone, as a GTK message
// dialog answered through its response signal (never a nested main loop).
#include <gtk/gtk.h>

#include <functional>

#include "velun_shell/app_handle.hpp"

namespace velun_shell::detail {

// Shows the dialog over parent (may be null); done gets true only for the
// confirm button, once, on the main thread.
void ask_destructive(GtkWindow* parent, const DestructiveQuestion& question, std::function<void(bool)> done);

}  // namespace velun_shell::detail
