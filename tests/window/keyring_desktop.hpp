#pragma once
// A window-test desktop with its own unlocked Secret Service (a throw-away
// gnome-keyring on the desktop's private session bus) and the application
// running on it: one "computer" holding master keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"

namespace window_test {

// A desktop whose session bus carries an unlocked Secret Service kept under
// the desktop's temporary home, and the application running on it.
struct KeyringDesktop {
  // program: the test flavour of the build, unless another copy of it is named.
  explicit KeyringDesktop(const std::vector<std::string>& args = {}, const std::string& program = VELUN_TEST_BINARY) {
    keyring = std::make_unique<Process>(
        "sh",
        std::vector<std::string>{"-c", "printf %s velun-window-keyring | exec gnome-keyring-daemon --foreground "
                                       "--unlock --components=secrets"},
        desktop.env());
    const int owned = desktop.run_tool(
        "sh", {"-c",
               // Ready once our daemon owns the name and its default collection
               // exists (it owns the name before its login keyring is made and
               // unlocked); the service is asked only after the name has an
               // owner, so bus activation cannot start a second, locked daemon.
               "for i in $(seq 1 200); do gdbus call --session --dest org.freedesktop.DBus "
               "--object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "
               "org.freedesktop.secrets 2>/dev/null | grep -q true && gdbus call --session "
               "--dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
               "--method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q /collection/ "
               "&& exit 0; sleep 0.1; done; exit 1"});
    EXPECT_EQ(owned, 0) << "the Secret Service did not come up: " << keyring->stderr_text();
    app = std::make_unique<Process>(program, args, desktop.env());
    wait_until_painted(*app);
  }

  // Runs one command from the page: {"ok": reply} or {"error": rejection}.
  json invoke(const std::string& command, const json& args) {
    return app->eval("try { return {ok: await window.__VELUN_INTERNALS__.invoke(" + json(command).dump() + ", " +
                     args.dump() + ")}; } catch (e) { return {error: e}; }");
  }

  Desktop desktop;
  std::unique_ptr<Process> keyring;
  std::unique_ptr<Process> app;
};

}  // namespace window_test
