#pragma once
// Scripts the shell injects into every page at document start. They run
// outside the page's content security policy.
namespace velun_shell::detail::scripts {

// window.__VELUN_INTERNALS__: invoke over the "ipc" scheme, callbacks, and
// the delivery function that native code calls with channel messages and
// events (in sending order; raw messages are fetched before later ones run).
const char* invoke_glue();

// alert and confirm as native dialogs, print as the web view's print, and
// pointer presses on drag regions as window moves.
const char* page_integration();

}  // namespace velun_shell::detail::scripts
