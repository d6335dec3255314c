#pragma once
// Text for the desktop's clipboard, put there by the application itself
// rather than by the page.
//
// What callers may rely on: main thread only. The text is offered on the
// clipboard as plain text marked secret ("x-kde-passwordManagerHint":
// clipboard managers that honour it keep no history of it) and is never
// handed to a clipboard manager to keep: it is gone once the application
// ends. The copy the application holds for the clipboard is wiped when
// another owner takes the clipboard. False when there is no display, or the clipboard could not be
// taken.
#include <string_view>

namespace velun_shell {

bool put_clipboard_text(std::string_view text);

}  // namespace velun_shell
