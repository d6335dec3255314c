// The passkey confirmation in the real application: the browser (a recording
// program of the test's own as the desktop's https handler) gets the
// confirmation URL, and a second launch with the "velun:" link hands the code
// to the running instance.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness.hpp"
#include "test_browser.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

const std::string request(43, 'R');
const std::string code = "abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE";
const std::string confirmation = "https://velun.app/passkey?request=" + request;
const std::string link = "velun://passkey/complete?code=" + code;

const std::string record_codes = page_waits + keep_event("desktop://passkey-complete", "__codes") + "return true;";

std::string invoke(const std::string& command, const json& args) {
  return "return await window.__VELUN_INTERNALS__.invoke(" + json(command).dump() + ", " + args.dump() +
         ").catch((e) => 'error: ' + e);";
}

json codes_after(Process& app, std::size_t count) { return entries_after(app, "__codes", count); }

// A second launch with args, which hands them to the running instance.
void launch_again(Desktop& desktop, const std::string& url) {
  auto second = desktop.start_test_flavour({url});
  EXPECT_EQ(second->wait_exit(30s), 0) << second->stderr_text();
}

TEST(Passkey, TheBrowserGetsTheUrlAndTheLinkBringsTheCodeBackWhilePending) {
  Desktop desktop;
  const fs::path browser = install_test_browser(desktop);
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  ASSERT_EQ(app->eval(record_codes), true);

  // Not pending yet: the link is dropped.
  launch_again(desktop, link);
  const auto ahead = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch() + std::chrono::minutes(2))
        .count();
  };
  EXPECT_EQ(app->eval(invoke("desktop_open_confirmation", {{"url", confirmation + "&x=1"}, {"expiresAt", ahead()}})),
            "error: invalid_request");
  EXPECT_EQ(app->eval(invoke("desktop_open_confirmation", {{"url", confirmation}, {"expiresAt", 1000}})),
            "error: verification_failed");
  ASSERT_EQ(app->eval(invoke("desktop_open_confirmation", {{"url", confirmation}, {"expiresAt", ahead()}})), nullptr)
      << app->stderr_text();
  EXPECT_EQ(wait_file(browser, [](const std::string& text) { return text.ends_with('\n'); }), confirmation + "\n");

  // A link with a second pair is dropped; a good one arrives, twice.
  launch_again(desktop, link + "&x=1");
  launch_again(desktop, link);
  EXPECT_EQ(codes_after(*app, 1), json::array({code}));
  launch_again(desktop, link);
  EXPECT_EQ(codes_after(*app, 2), json::array({code, code}));

  // Finished: a late link is dropped.
  ASSERT_EQ(app->eval(invoke("desktop_finish_confirmation", {{"requestId", request}})), nullptr);
  launch_again(desktop, link);
  // The handing over ends once the running instance has handled the link, so
  // a link that was not dropped would come before the next one.
  ASSERT_EQ(app->eval(invoke("desktop_open_confirmation", {{"url", confirmation}, {"expiresAt", ahead()}})), nullptr);
  launch_again(desktop, link);
  EXPECT_EQ(codes_after(*app, 3), json::array({code, code, code}));
}

}  // namespace
}  // namespace window_test
