#pragma once
// The built-in application context: product identity, the window table, the
// content security policies, the updater settings, the embedded page and the
// command permission tables. Every value is fixed when the program is built.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_transport/api_transport.hpp"
#include "lib/assets.hpp"
#include "velun_platform/http.hpp"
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
// The updater's settings as JSON text: {"endpoints":[…],"pubkey":"…"}, from
// the build settings (VELUN_UPDATE_ORIGIN, VELUN_UPDATER_PUBKEY).
std::string updater_settings();
// The same for an update host origin ("https://host[:port]") and the Base64
// of a minisign public-key file; the test flavour's own update host and key.
std::string updater_settings(std::string_view origin, std::string_view pubkey);

// The service requests' configuration the program is built with: the
// service host and the user agent "Velun/<version> (macOS)".
api_transport::TransportConfig transport_config();

// The network of a local stand-in of the service, for the service, upload
// and download clients alike: each "HOST:PORT:127.0.0.1:LOCAL_PORT" mapping
// reaches HOST:PORT at the local port, the CA of the PEM file at ca_path
// (unless empty) is trusted in place of the system's store, and, the
// service being local, no proxy is used. The error names the value that
// could not be used.
std::expected<velun_platform::http::TestNetwork, std::string> local_service_network(
    const std::vector<std::string>& connect_to, const std::filesystem::path& ca_path);

// The development flavour's network from its build settings
// (VELUN_DEV_SERVICE_CONNECT_TO, VELUN_DEV_SERVICE_CA, the CA read now);
// none in any other build, or when both settings are empty.
std::expected<std::optional<velun_platform::http::TestNetwork>, std::string> development_network();

// The context serving page (the embedded one in the executables, a test's
// own in tests). Built once, on the context thread.
velun_shell::Context generated_context(const assets::Page& page);

}  // namespace velun_lib::context
