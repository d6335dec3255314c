#pragma once
// Putting text (a share link, an upload link) on the desktop's clipboard.
//
// Only plain ASCII text is accepted: the links the page copies are ASCII,
// and anything else is refused before the clipboard is touched. The text is
// held in a wiping container on every path. The clipboard belongs to the
// main thread: the text is handed to it and the caller waits for its answer.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "velun_platform/secret_bytes.hpp"

namespace velun_lib::clipboard {

// Runs a task on the main thread, or drops it (destroys it unrun).
using PostMain = std::function<void(std::function<void()>)>;

// Errors: "clipboard_invalid_text" (a byte of 0x80 or above),
// "clipboard_failed" (no display, the clipboard not taken),
// "clipboard_task_failed" (the main thread dropped the task or gave no
// answer within the limit). Call off the main thread.
std::expected<void, std::string> write_text(velun_platform::SecretText text, const PostMain& post,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30));

namespace commands {

std::expected<void, std::string> clipboard_write(velun_platform::SecretText text);

}  // namespace commands

}  // namespace velun_lib::clipboard
