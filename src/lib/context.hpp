#pragma once
// The built-in application context: product identity, the window table, the
// content security policies, the updater settings, the embedded page and the
// command permission tables. Every value is fixed when the program is built.
#include <string_view>

#include "api_transport/api_transport.hpp"
#include "lib/assets.hpp"
#include "velun_shell/app.hpp"

namespace velun_lib::context {

inline constexpr std::string_view product_name = "Velun";
inline constexpr std::string_view identifier = "app.velun.desktop";
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view update_path = "/v1/check/{{target}}/{{arch}}/{{current_version}}";
// The shell's loopback origin for commands, admitted in "connect-src".
inline constexpr std::string_view command_origin = "http://ipc.localhost";

// "default-src 'self'; style-src 'self'; connect-src 'self' ipc: <commands> https://<service host>"
std::string release_policy();
// Inline styles admitted; the local service on 8787 and the page server's
// WebSocket on 1420 instead of the service origin.
std::string development_policy();
// The updater's settings as JSON text: {"endpoints":[…],"pubkey":"…"}.
std::string updater_settings();

// The service requests' configuration the program is built with: the
// service host and the user agent "Velun/<version> (macOS)".
api_transport::TransportConfig transport_config();

// The context serving page (the embedded one in the executables, a test's
// own in tests). Built once, on the context thread.
velun_shell::Context generated_context(const assets::Page& page);

}  // namespace velun_lib::context
