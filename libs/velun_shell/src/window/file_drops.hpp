#pragma once
// Files dragged onto a window from another application reach the window's
// page as drag-and-drop events, {type, position, paths}: "enter" when a
// drag that carries files comes over the window, "over" as it moves,
// "drop" when the files are let go and "leave" when the drag goes away
// without a drop. Positions are in physical pixels of the web view; paths
// are the local files of the drag. The web view itself is no drop target,
// so it never loads a dropped file or link; drags that carry no local file,
// and drags started inside the application, are refused.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace velun_shell::detail {

// The event the page listens for.
inline constexpr const char* kDragDropEvent = "webview://drag-drop";

struct FileDrop {
  enum class Type { Enter, Over, Drop, Leave };
  Type type = Type::Enter;
  double x = 0;
  double y = 0;
  std::vector<std::string> paths;
};

// The event's JSON payload.
std::string file_drop_json(const FileDrop& drop);

// The local paths among a drag's URIs ("file:///tmp/a%20b" gives
// "/tmp/a b"); other addresses are left out.
std::vector<std::string> local_paths(const std::vector<std::string>& uris);

using FileDropSink = std::function<void(const FileDrop&)>;

// Makes window the drop target for files over its web view and hands every
// event to sink, on the main thread.
void accept_file_drops(GtkWindow* window, WebKitWebView* view, FileDropSink sink);

}  // namespace velun_shell::detail
