#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "lib/assets.hpp"
#include "velun_platform/http.hpp"
#include "velun_shell/app.hpp"

namespace velun_lib {

// What the executable hands the assembly: the page it serves, and what only
// the test flavour (velun-test) adds; the shipped program passes the
// embedded page and nothing else.
struct RunExtras {
  assets::Page page;
  std::function<void(velun_shell::Builder&)> extend;      // registered after the command handler
  // The network of the service, upload and download clients (the local
  // stand-in of the service); unset: the shipped one (in the development
  // flavour, that of its build settings).
  std::optional<velun_platform::http::TestNetwork> network;
  // The updater's settings text in place of the built-in one (the test
  // flavour's update host and signing key); unset: the built-in settings.
  std::optional<std::string> updater_settings;
};
// Assembles, builds and runs the application; returns the exit status.
// argv is read only for links of the "velun" scheme handed over by the
// desktop (forwarded to an instance that already runs).
int run(int argc, char** argv, const RunExtras& extras);

namespace startup {

// The setup step: runs once on the main thread after the window "main" exists.
// The error is the failing step's text.
std::expected<void, std::string> setup(velun_shell::AppHandle& app);

// The navigation hook of "api-navigation" and the page-load hook: cancel the
// service requests still pending for the window. Each warns on failure. A
// page load also fails the download-URL refreshes the old page was asked.
bool on_navigation(velun_shell::States& states, const std::string& window_label);
void on_page_load(velun_shell::States& states, const std::string& window_label, const velun_shell::PageLoad& load);

}  // namespace startup
}  // namespace velun_lib
