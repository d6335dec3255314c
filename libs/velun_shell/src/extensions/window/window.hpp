#pragma once
// Moving the window by the page's drag regions: the web view's last pointer
// press is remembered so that "plugin:window|start_dragging", which arrives
// while the button is still held, can hand that press to the window manager.
#include <webkit2/webkit2.h>

#include <expected>
#include <string>

#include "extensions/command/command.hpp"

namespace velun_shell::detail {

// Starts tracking the pointer presses of the view (once per view).
void track_presses(WebKitWebView* view);

// Begins moving the window that hosts the view with the press that is still
// held; the error is a code when there is none or no window hosts the view.
std::expected<void, std::string> start_dragging(WebKitWebView* view);

// "plugin:window|start_dragging": start_dragging for the calling web view.
void window_start_dragging(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
