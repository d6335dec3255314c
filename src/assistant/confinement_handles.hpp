#pragma once
// What the transfer code receives from the assistant: a source file opened
// inside the granted roots, a download folder confined to them, and the link
// that stops a running transfer when the assistant's ticket stops.
//
// What callers may rely on:
// - The confined operations take their ticket first ("assistant_stopped" for
//   an unknown or ended activity), work on a deep copy of the open session
//   ("assistant_path_denied" without one, "file_io" when its lock is
//   poisoned) with a fresh mount snapshot, hold no session lock while they
//   touch the disk and never claim the disk-work flag.
// - A result reached after the ticket stopped is replaced by
//   "assistant_stopped"; a file opened by then is closed, never handed out.
// - The check happens once: the returned handle or folder stays what it is
//   if a grant is revoked later; the link stops the transfer instead.
// - A link cancels its token within about one watch interval (10 ms) of the
//   ticket stopping, and never after its ScopedTransfer was dropped.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "assistant/runtime.hpp"
#include "assistant/work.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant {

// A regular file opened read-only, without following a link at its last
// component, reached through its parent folder (closed before returning):
// confined by Session::resolve_upload, so the project folder whose upload
// the activity owns admits its own files.
std::expected<velun_platform::files::Fd, std::string> confined_file_for(Assistant& assistant, std::string_view path,
                                                                        const std::optional<std::string>& activity);

// The canonical folder a download of the activity may publish into: the
// folder confined as a container (no package, no software project).
std::expected<std::filesystem::path, std::string> confined_directory_for(Assistant& assistant,
                                                                         std::string_view folder,
                                                                         const std::optional<std::string>& activity);

// The running watch of one transfer. Dropping it aborts the watch: the token
// is never cancelled by it afterwards.
class ScopedTransfer {
 public:
  struct Watch;
  explicit ScopedTransfer(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  ScopedTransfer(ScopedTransfer&&) noexcept = default;
  ScopedTransfer& operator=(ScopedTransfer&& other) noexcept;
  ScopedTransfer(const ScopedTransfer&) = delete;
  ScopedTransfer& operator=(const ScopedTransfer&) = delete;
  ~ScopedTransfer();

 private:
  void abort();
  std::shared_ptr<Watch> watch_;
};

struct TransferScope {
  // No ticket: nothing (a transfer without an activity is never stopped by
  // the assistant). With one: a watch that looks at the ticket every
  // kWatchInterval, cancels the token once it has stopped, and ends by itself
  // once the token is cancelled by other means.
  static std::optional<ScopedTransfer> link(const std::shared_ptr<Workers>& workers,
                                            const std::optional<Ticket>& ticket, std::stop_source token);
};

}  // namespace velun_lib::assistant
