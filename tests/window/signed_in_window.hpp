#pragma once
// The shipped page of the application signed in to an account of the local
// service, in the real window: the account seeded with the given cloud tree,
// its session saved in the desktop's Secret Service, and the application
// started again with that session, its file list shown.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keyring_desktop.hpp"
#include "service_control.hpp"

namespace window_test {

// Page helpers of the main window's tests (page_waits before them).
inline const std::string main_window_helpers = page_waits + R"(
  const folderRow = (name) => [...document.querySelectorAll('tr[data-folder-id]')]
    .find((row) => row.textContent.includes(name));
  const fileRow = (name) => [...document.querySelectorAll('tr[data-file-id]')]
    .find((row) => row.querySelector('.filename')?.textContent.includes(name));
  const listedWith = (name) => wait(() => (folderRow(name) || fileRow(name)) && !document.querySelector('.list-skeleton'),
                                    'the listing with ' + name);
)";

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) text += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return text;
}

struct SignedInWindow {
  velun_test::TestService service;
  ServiceTrust trust;
  json seeded;
  std::unique_ptr<KeyringDesktop> computer;

  // tree: the account's cloud tree, as the service's seed takes it; shown:
  // a name of the tree's top level that the list shows once loaded;
  // prepare: runs on the desktop before the signed-in start (its files) and
  // answers more arguments of that start.
  SignedInWindow(const std::string& name, const json& tree, const std::string& shown,
                 const std::function<std::vector<std::string>(Desktop&)>& prepare = nullptr)
      : trust(service, name) {
    seeded = control(service, "POST", "/reset",
                     {{"accounts", {{{"email", name + "@velun.test"}, {"token", "tok"}, {"tree", tree}}}}});
    computer = std::make_unique<KeyringDesktop>(trust.args());
    const json saved = computer->invoke("session_save", {{"token", "tok"}});
    EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    app().request({{"exit", 0}});
    EXPECT_EQ(app().wait_exit(), 0) << app().stderr_text();
    EXPECT_TRUE(app().wait_helpers_gone());
    std::vector<std::string> args = trust.args();
    if (prepare) {
      const auto extra = prepare(computer->desktop);
      args.insert(args.end(), extra.begin(), extra.end());
    }
    computer->app = computer->desktop.start_test_flavour(args);
    wait_until_painted(app());
    app().eval(main_window_helpers + "await loaded(); await listedWith(" + json(shown).dump() + "); return true;");
  }

  Process& app() { return *computer->app; }
  Desktop& desktop() { return computer->desktop; }
  // The seeded item's id by its path ("Docs", "Docs/a.txt").
  std::string id_of(const std::string& path) const { return seeded["accounts"][0]["ids"].value(path, ""); }
  json view() { return app().request({{"window", "main"}}).at("value").at("view"); }

  void hand(const std::vector<std::string>& args) { ASSERT_EQ(desktop().run_tool("xdotool", args), 0); }

  // Where the page's top left corner is on the screen: the web view fills
  // the window below its menu bar.
  std::pair<int, int> page_origin() {
    const json shown = app().request({{"window", "main"}}).at("value");
    const json& view = shown.at("view");
    return {shown.at("x").get<int>() + shown.at("width").get<int>() - view.at("width").get<int>(),
            shown.at("y").get<int>() + shown.at("height").get<int>() - view.at("height").get<int>()};
  }

  // Clicks an empty corner of the page, so that the web view has the keys.
  void focus_page() {
    const json at = view();
    hand({"mousemove", "--sync", std::to_string(at.at("x").get<int>() + at.at("width").get<int>() - 10),
          std::to_string(at.at("y").get<int>() + at.at("height").get<int>() - 10), "click", "1"});
  }

  // The SHA-256 of the bytes the service's storage holds for a content id
  // (a version's id); empty when it holds none.
  std::string stored_sha256(const std::string& content_id) {
    const json objects = control(service, "GET", "/state").at("objects");
    for (const auto& object : objects) {
      if (object.value("key", "").ends_with(content_id)) return object.value("sha256", "");
    }
    ADD_FAILURE() << "no stored object of " << content_id << ": " << objects.dump();
    return "";
  }

  // Waits at the service until a file has the fields of match and its
  // current version those of current; the matching files.
  json wait_files(const json& match, const json& current = json::object()) {
    return control(service, "POST", "/wait-files", {{"match", match}, {"current", current}});
  }
  json wait_folders(const json& match) { return control(service, "POST", "/wait-folders", {{"match", match}}); }
};

}  // namespace window_test
