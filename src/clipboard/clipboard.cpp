#include "clipboard/clipboard.hpp"

#include <algorithm>
#include <future>
#include <memory>

#include "velun_shell/clipboard.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::clipboard {
namespace {

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::expected<void, std::string> write_text(velun_platform::SecretText text, const PostMain& post,
                                            std::chrono::milliseconds limit) {
  if (!ascii(text.view())) return std::unexpected("clipboard_invalid_text");
  // Shared with the task: whichever of the two goes last wipes the text. A
  // task destroyed unrun breaks the promise, which the wait sees.
  auto held = std::make_shared<velun_platform::SecretText>(std::move(text));
  auto promise = std::make_shared<std::promise<bool>>();
  auto answer = promise->get_future();
  post([held, promise] { promise->set_value(velun_shell::put_clipboard_text(held->view())); });
  // From here only the task keeps the promise.
  promise.reset();
  if (answer.wait_for(limit) != std::future_status::ready) return std::unexpected("clipboard_task_failed");
  try {
    if (!answer.get()) return std::unexpected("clipboard_failed");
  } catch (const std::future_error&) {
    return std::unexpected("clipboard_task_failed");
  }
  return {};
}

namespace commands {

std::expected<void, std::string> clipboard_write(velun_platform::SecretText text) {
  return write_text(std::move(text), [](std::function<void()> task) { velun_shell::post_main(std::move(task)); });
}

}  // namespace commands

}  // namespace velun_lib::clipboard
