#pragma once
// The toolkit side of the application's windows: the web context that keeps
// WebKit's data in the application's folders and serves the embedded page on
// the asset scheme, and a window of the window table with its web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "velun_shell/app.hpp"
#include "window/window_impl.hpp"

namespace velun_shell::detail {

// A web context with WebKit's data and caches in those folders that serves
// context.assets on the asset scheme; context must outlive it.
WebKitWebContext* new_web_context(const std::string& data_path, const std::string& cache_path,
                                  const Context& context);

// The window that config describes, hosting a new web view of web_context,
// neither shown nor loaded yet.
std::shared_ptr<WindowImpl> new_window(GtkApplication* app, WebKitWebContext* web_context,
                                       const WindowConfig& config, const Context& context);

}  // namespace velun_shell::detail
