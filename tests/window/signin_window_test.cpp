// Signing in on the real page in the real window against the local service,
// the session token kept in a real Secret Service (a throw-away
// gnome-keyring on the test's private session bus): the token is stored
// after the e-mail code, a restart lands signed in, signing out removes it;
// and a start while the service cannot be reached shows the delayed text and
// recovers on its own once the service answers again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "keyring_desktop.hpp"
#include "service_control.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* email = "grace@velun.test";
constexpr const char* code = "271828";

// Page-side helpers of these scripts: inputs found by their label's text,
// buttons by their own, values set the way typing would (through the
// input's own value setter, then an input event).
const std::string page_helpers = page_waits +
                                 "const labelled = (text) => [...document.querySelectorAll('input')].find((input) =>"
                                 "  [...(input.labels ?? [])].some((label) => label.textContent.trim() === text)"
                                 "  || input.getAttribute('aria-label') === text);"
                                 "const button = (text) => [...document.querySelectorAll('button')].find((b) =>"
                                 "  b.textContent.trim() === text && !b.disabled);"
                                 "const type = (input, value) => {"
                                 "  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set"
                                 "    .call(input, value);"
                                 "  input.dispatchEvent(new Event('input', { bubbles: true })); };"
                                 "const account = () => document.querySelector('button.account-button');"
                                 "const signedIn = () => wait(() => account()"
                                 "  && document.body.textContent.includes(" +
                                 json(email).dump() + "), 'the signed-in frame');";

class SignInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    control(service, "POST", "/reset", {{"accounts", {{{"email", email}, {"code", code}}}}});
    computer = std::make_unique<KeyringDesktop>(trust.args());
  }

  void restart() {
    computer->app.reset();
    computer->app = computer->desktop.start_test_flavour(trust.args());
    wait_until_painted(*computer->app);
  }

  // Whether the Secret Service holds the application's session token.
  bool token_stored() {
    return computer->desktop.run_tool("secret-tool",
                                      {"lookup", "service", "app.velun.desktop", "account", "session-token"}) == 0;
  }

  json run(const std::string& script) {
    return computer->app->eval(page_helpers + script, std::chrono::seconds(90));
  }

  void sign_in() {
    const json seen = run(
        "await loaded();"
        "type(await wait(() => labelled('Email'), 'the e-mail field'), " +
        json(email).dump() +
        ");"
        "(await wait(() => button('Continue'), 'Continue')).click();"
        "type(await wait(() => labelled('Email code'), 'the code field'), " +
        json(code).dump() +
        ");"
        "await signedIn(); return true;");
    ASSERT_EQ(seen, true) << computer->app->stderr_text();
  }

  velun_test::TestService service;
  ServiceTrust trust{service, "signin"};
  std::unique_ptr<KeyringDesktop> computer;
};

TEST_F(SignInWindow, TheTokenIsKeptAcrossARestartAndRemovedAtSignOut) {
  EXPECT_FALSE(token_stored());
  sign_in();
  EXPECT_TRUE(token_stored());

  restart();
  EXPECT_EQ(run("await loaded(); await signedIn(); return true;"), true) << computer->app->stderr_text();

  EXPECT_EQ(run("account().click(); (await wait(() => button('Sign out'), 'the account menu')).click();"
                "await wait(() => labelled('Email'), 'the sign-in form'); return true;"),
            true);
  EXPECT_FALSE(token_stored());
}

TEST_F(SignInWindow, AStartWithoutTheServiceSaysItIsDelayedAndRecoversWhenTheServiceIsBack) {
  sign_in();
  // Every connection is dropped unanswered, as if nothing listened.
  control(service, "POST", "/faults", {{"prefix", "/"}, {"drop", "before"}});
  restart();
  EXPECT_EQ(run("await loaded();"
                "await wait(() => document.body.textContent.includes("
                "'Connecting to Velun is taking longer than usual'), 'the delayed text');"
                "return !account();"),
            true);
  control(service, "DELETE", "/faults");
  EXPECT_EQ(run("await signedIn(); return true;"), true) << computer->app->stderr_text();
  EXPECT_TRUE(token_stored());
}

}  // namespace
}  // namespace window_test
