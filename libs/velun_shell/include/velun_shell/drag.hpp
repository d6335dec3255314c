#pragma once
// Dragging files out of a window into a file manager. The files do not exist
// when the drag begins: each is written only once a drop destination asks
// for it, into the folder that destination chose.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velun_shell {

class AppHandle;

// Told once, on any thread, whether the file was written.
using DragWritten = std::function<void(std::expected<void, std::string>)>;

// One file offered on a drag.
struct DragFile {
  // The name offered to the destination.
  std::string name;
  // Writes the file at the path the destination chose, or is told the error
  // code of a destination that cannot be written to; tells done once.
  std::function<void(std::expected<std::string, std::string> path, DragWritten done)> write;
};

class DragBackend {
 public:
  virtual ~DragBackend() = default;
  // Main thread only. Begins a copy drag of files from the window with that
  // label: "drag_gesture_ended" when the primary button is no longer down,
  // "file_drag_start_failed" for every other refusal (a drag is running
  // already, no such window). ended_without_drop is called once, on the
  // main thread, when the drag ends with no drop (Escape, a drop the
  // destination refused, a drop onto our own window).
  virtual std::expected<void, std::string> start(const std::string& window_label, std::vector<DragFile> files,
                                                 std::function<void()> ended_without_drop) = 0;
};

}  // namespace velun_shell

namespace velun_shell {

// The desktop's drag source (X11 and Wayland through the toolkit). One file
// is offered by direct save ("XdndDirectSave0", X11 only: the destination
// names the file it wants and the file is written there) and every drag as
// a list of file URIs, written first into a private staging folder in the
// application's cache folder. Staging folders of earlier drags are removed
// when the backend is made and when a drag begins. The application must
// outlive the backend.
std::shared_ptr<DragBackend> make_drag_backend(AppHandle& app);

}  // namespace velun_shell
