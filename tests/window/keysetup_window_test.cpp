// The key set-up sheet in the real window: on one computer a new master key
// is created, its recovery key confirmed and the key committed to the Secret
// Service, its wrapped form stored with the (stand-in) service; on a second
// computer the same account is restored from the recovery key.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>

#include "keyring_desktop.hpp"
#include "support/test_service.hpp"
#include "velun_crypto/keys.hpp"
#include "velun_crypto/wrapping.hpp"

namespace window_test {
namespace {

constexpr const char* user = "5b0e7d2a-9c41-4f3e-8a6b-1d2c3e4f5a6b";
constexpr const char* content_id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Page-side helpers of the test scripts: waiting for an element and setting
// a React-controlled field the way typing does.
const std::string helpers =
    page_waits + "await loaded(); const H = window.__velunHarness;"
    "const button = (text) => [...document.querySelectorAll('dialog button')]"
    "  .find(b => b.textContent.trim() === text && !b.disabled);"
    "const type = (field, text) => { const proto = Object.getPrototypeOf(field);"
    "  Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, text);"
    "  field.dispatchEvent(new Event('input', {bubbles: true})); };"
    "if (!H) throw new Error('the harness page did not load');"
    "const client = new H.api.ApiClient(undefined, 'tok');";

std::vector<std::string> app_args(const velun_test::TestService& service, const std::string& ca) {
  const std::string harness = VELUN_HARNESS_DIR;
  return {"--asset-dir", harness, "--index", harness + "/harness.html", "--service-connect-to",
          "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port()), "--service-ca", ca};
}

TEST(KeySetupWindow, CreateConfirmAndCommitThenRestoreOnAnotherComputer) {
  velun_test::TestService service;
  const std::string ca = (std::filesystem::temp_directory_path() /
                          ("velun-keysetup-ca-" + std::to_string(getpid()) + ".pem"))
                             .string();
  std::ofstream(ca) << service.ca_pem();

  std::string recovery_key;
  const std::filesystem::path pdf = std::filesystem::path(VELUN_ARTIFACTS) / "recovery-key-print.pdf";
  std::filesystem::remove(pdf);
  {
    auto args = app_args(service, ca);
    args.insert(args.end(), {"--print-to", pdf.string()});
    KeyringDesktop first(args);
    // Up to the recovery key, printed while it is on screen; the test waits
    // for the printed file before the user goes on.
    const json shown = first.app->eval(
        helpers + "window.__setupDone = H.mountKeySetup(client, '" + user + "');"
        "(await wait(() => button('Create recovery key'), 'the create button')).click();"
        "const key = (await wait(() => document.querySelector('dialog .recovery-key'), 'the key')).textContent;"
        "await window.print();"
        "return {key};",
        std::chrono::seconds(120));
    const auto printed = first.app->wait_event("printed");
    ASSERT_TRUE(printed && printed->value("ok", false)) << (printed ? printed->dump() : "no print");
    const json created = first.app->eval(
        helpers +
        "(await wait(() => document.querySelector('dialog input[type=checkbox]'), 'the saved box')).click();"
        "(await wait(() => button('Continue'), 'continue')).click();"
        "type(await wait(() => document.querySelector('dialog form input[type=text]'), 'the group field'), " +
        json(shown.value("key", "")).dump().substr(0) + ".slice(-4));"
        "(await wait(() => button('Enable encryption'), 'enable')).click();"
        "return {key: " + json(shown.value("key", "")).dump() + ", completed: await window.__setupDone};",
        std::chrono::seconds(120));
    ASSERT_EQ(created.value("completed", false), true) << created.dump() << first.app->stderr_text();
    recovery_key = created.value("key", "");
    EXPECT_EQ(recovery_key.size(), 69u);
    EXPECT_EQ(first.invoke("keys_local_status", {{"userId", user}}), (json{{"ok", {{"hasLocalKey", true}}}}));

    // The printed page carries the date, the key and the instruction, and
    // nothing of the sheet around them.
    const std::filesystem::path text = first.desktop.root() / "printed.txt";
    ASSERT_EQ(first.desktop.run_tool("pdftotext", {"-layout", pdf.string(), text.string()}), 0);
    std::ifstream in(text);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string unwrapped;  // the key may wrap across lines on paper
    for (char c : page) {
      if (c != '\n' && c != ' ') unwrapped.push_back(c);
    }
    EXPECT_NE(unwrapped.find(recovery_key), std::string::npos) << page;
    EXPECT_NE(page.find("Keep this key somewhere safe."), std::string::npos) << page;
    for (const char* sheet_text : {"Create recovery key", "Continue", "I saved my recovery key", "Copy", "Print"}) {
      EXPECT_EQ(page.find(sheet_text), std::string::npos) << sheet_text << " was printed:\n" << page;
    }
    EXPECT_EQ(first.desktop.run_tool("pdftoppm", {"-png", "-r", "60", "-singlefile", pdf.string(),
                                                  (std::filesystem::path(VELUN_ARTIFACTS) / "recovery-key-print").string()}),
              0);
  }

  // The service now holds the wrapped master key; a second computer with an
  // empty Secret Service restores the account from the recovery key alone.
  KeyringDesktop second(app_args(service, ca));
  EXPECT_EQ(second.invoke("keys_local_status", {{"userId", user}}), (json{{"ok", {{"hasLocalKey", false}}}}));
  const json restored = second.app->eval(
      helpers + "const done = H.mountKeySetup(client, '" + user + "');"
      "type(await wait(() => document.querySelector('dialog textarea'), 'the key field'), " +
          json(recovery_key).dump() +
      ");"
      "(await wait(() => button('Restore access'), 'restore')).click();"
      "return {completed: await done};",
      std::chrono::seconds(120));
  std::filesystem::remove(ca);
  ASSERT_EQ(restored.value("completed", false), true) << restored.dump();
  EXPECT_EQ(second.invoke("keys_local_status", {{"userId", user}}), (json{{"ok", {{"hasLocalKey", true}}}}));

  // The restored key is the created one: a file key wrapped under the master
  // key that the recovery key opens is shared as that very key.
  const json puts = json::parse(service.requests("/account/keys"));
  std::string wrapped_master;
  for (const auto& request : puts) {
    if (request.value("method", "") != "PUT") continue;
    std::string body;
    const std::string b64 = request.value("bodyBase64", "");
    body.resize(b64.size());
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(body.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    body.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!body.empty() && body.back() == '\0') body.pop_back();
    wrapped_master = json::parse(body).value("wrappedMasterKey", "");
  }
  ASSERT_FALSE(wrapped_master.empty()) << puts.dump();
  const auto recovery = velun_crypto::keys::RecoveryKey::parse(recovery_key).value();
  const auto master = velun_crypto::wrapping::unwrap_master_key(
                          velun_crypto::wrapping::WrappedKey::from_storage_string(wrapped_master).value(), recovery)
                          .value();
  const auto file_key = velun_crypto::keys::FileKey::try_generate().value();
  const std::string wrapped_file =
      velun_crypto::wrapping::try_wrap_file_key(file_key, master, content_id).value().to_storage_string();
  EXPECT_EQ(second.invoke("share_file_key", {{"userId", user}, {"contentId", content_id}, {"wrappedKey", wrapped_file}}),
            (json{{"ok", file_key.to_share_string()}}));
}

}  // namespace
}  // namespace window_test
