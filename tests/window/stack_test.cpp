// The whole call path in the real window: the page's invoke goes through the
// bridge, the permission tables and the command handler to a command body,
// and for service requests on to the local stand-in of the service.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"
#include "support/test_service.hpp"

namespace window_test {
namespace {

// Runs invoke in the page and reports {ok, value} or {ok: false, error}.
std::string invoke_js(const std::string& name, const std::string& args_js) {
  // args_js is pasted in as a JavaScript expression, so the page itself evaluates arguments such
  // as 2 ** 48 + 1, while name sits in single quotes and must not contain one. An ArrayBuffer has
  // no enumerable fields and would reach the test as an empty object, so its byte length is
  // reported instead. A rejection with an Error yields its message; one with another value is
  // passed on unchanged.
  return "try { const v = await window.__VELUN_INTERNALS__.invoke('" + name + "', " + args_js +
         ");"
         " return {ok: true, value: v instanceof ArrayBuffer ? {bytes: v.byteLength} : v}; }"
         " catch (e) { return {ok: false, error: (e instanceof Error) ? e.message : e}; }";
}

TEST(Stack, CommandsAnswerThroughTheRealBridge) {
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);

  // The answer is 60 bytes more than the length asked about: 65537 + 60 = 65597.
  const json size = app->eval(invoke_js("encrypted_size", "{len: 65537}"));
  EXPECT_EQ(size, (json{{"ok", true}, {"value", 65597}}));

  // 2 ** 48 + 1 is below 2 ** 53, so a JavaScript number holds it exactly and the page sends the
  // intended value.
  const json too_large = app->eval(invoke_js("encrypted_size", "{len: 2 ** 48 + 1}"));
  EXPECT_EQ(too_large, (json{{"ok", false}, {"error", "encryption_too_large"}}));

  const json refused = app->eval(invoke_js("list_dir_folders", "{}"));
  EXPECT_EQ(refused, (json{{"ok", false}, {"error", "Command list_dir_folders not allowed by ACL"}}));

  // The defaults passed to value() are ones the expectations reject, so a reply without these
  // fields fails the test.
  const json unknown_plugin = app->eval(invoke_js("plugin:notification|notify", "{}"));
  EXPECT_EQ(unknown_plugin.value("ok", true), false);
  EXPECT_EQ(unknown_plugin.value("error", ""), "Command plugin:notification|notify not allowed by ACL");

  const json missing = app->eval(invoke_js("keys_create", "{}"));
  EXPECT_EQ(missing.value("ok", true), false);
  EXPECT_EQ(missing.value("error", ""), "invalid args `userId` for command `keys_create`: command keys_create missing required key userId");
}

TEST(Stack, ServiceRequestsReachTheServiceAsFramedBytes) {
  velun_test::TestService service;
  // The header list is built with json::array because a plain braced pair of strings would become
  // a JSON object instead of a [name, value] pair.
  service.script(json{{"method", "GET"},
                      {"path", "/me"},
                      {"reply", {{"status", 200},
                                 {"headers", json::array({json::array({"content-type", "application/json"})})},
                                 {"body", R"({"id":"u1"})"}}}}
                     .dump());
  // The process id keeps test processes that run side by side from sharing one file.
  const std::filesystem::path ca = std::filesystem::temp_directory_path() /
                                   ("velun-stack-ca-" + std::to_string(getpid()) + ".pem");
  // The temporary stream closes at the end of this statement, so the certificate is on disk before
  // the application starts.
  std::ofstream(ca) << service.ca_pem();

  Desktop desktop;
  auto app = desktop.start_test_flavour(
      {"--service-connect-to", "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port()),
       "--service-ca", ca.string()});
  wait_until_painted(*app);

  // The frame is a four-byte big-endian head length, the JSON head, then the body. With a head of
  // 40 bytes, the head fills bytes 4 to 43 and the body starts at 44.
  const json frame = app->eval(
      "const request = {url: 'https://api.velun.app/me', method: 'GET',"
      " headers: {authorization: 'Bearer t'}, body: null, timeoutMs: 10000};"
      "const buffer = await window.__VELUN_INTERNALS__.invoke('api_request', {id: 'r1', request});"
      "if (!(buffer instanceof ArrayBuffer)) return {kind: typeof buffer};"
      "const view = new DataView(buffer);"
      "const headLength = view.getUint32(0);"
      "const decoder = new TextDecoder();"
      "const head = JSON.parse(decoder.decode(new Uint8Array(buffer, 4, headLength)));"
      "const body = decoder.decode(new Uint8Array(buffer, 4 + headLength));"
      "return {kind: 'ArrayBuffer', status: head.status, body};");
  std::filesystem::remove(ca);
  EXPECT_EQ(frame.value("kind", ""), "ArrayBuffer");
  EXPECT_EQ(frame.value("status", 0), 200);
  EXPECT_EQ(frame.value("body", ""), R"({"id":"u1"})");
  const std::string seen = service.requests("/me");
  EXPECT_NE(seen.find("Bearer t"), std::string::npos) << seen;
}

}  // namespace
}  // namespace window_test
