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
  // Writes the file at the path, or is told the error code of a destination
  // that cannot be written to; tells done once. staged: the path is a
  // private copy that the destination copies from (a file list), not the
  // destination's own file (direct save); whether the destination got it is
  // told through settled.
  std::function<void(std::expected<std::string, std::string> path, bool staged, DragWritten done)> write;
  // Staged copies that were written only: told once, on the main thread,
  // after the drag ended, whether the destination took the list that named
  // the copy (false: the copy is removed, nothing reached the user).
  std::function<void(bool delivered)> settled;
  // Stops a staged write that can no longer be delivered (the drag ended
  // while it ran); the write still tells done. Any thread.
  std::function<void()> cancel;
};

class DragBackend {
 public:
  virtual ~DragBackend() = default;
  // Main thread only. Begins a copy drag of files from the window with that
  // label: "drag_gesture_ended" when the primary button is no longer down,
  // "file_drag_start_failed" for every other refusal (a drag is running
  // already, no such window). ended_undelivered is called once, on the
  // main thread, when the drag ends with nothing handed to a destination
  // (Escape, a drop the destination refused or gave up on, a drop onto our
  // own window, a file list that was not ready when the drag ended).
  virtual std::expected<void, std::string> start(const std::string& window_label, std::vector<DragFile> files,
                                                 std::function<void()> ended_undelivered) = 0;
};

}  // namespace velun_shell

namespace velun_shell {

// The desktop's drag source (X11 and Wayland through the toolkit). One file
// is offered by direct save ("XdndDirectSave0", X11 only: the destination
// names the file it wants and the file is written there) and every drag as
// a list of file URIs, written first into a private staging folder in the
// application's cache folder. The drag owns its staging folder until its
// writes have finished or were cancelled: a folder whose list no
// destination took is removed then; delivered ones, and leftovers of
// earlier runs, are removed when the backend is made and when a drag
// begins, never while a drag still writes into them. The application must
// outlive the backend.
std::shared_ptr<DragBackend> make_drag_backend(AppHandle& app);

}  // namespace velun_shell
