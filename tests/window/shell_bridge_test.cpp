// Calls the bridge must refuse, from the real application's own page:
// command keys that are not names (bytes that are not UTF-8, overlong
// forms, huge keys), calls that carry no Origin, and a fuzzer's worth of
// random names and payloads. None of them ends the application, and the
// next ordinary call is answered.
#include <gtest/gtest.h>

#include <iostream>

#include "harness.hpp"
#include "lib/commands.hpp"

namespace window_test {
namespace {

// The trivial command that must still answer: {ok: true, value: 65597}.
const std::string trivial_call =
    "try { return {ok: true, value: await window.__VELUN_INTERNALS__.invoke('encrypted_size', {len: 65537})}; }"
    " catch (e) { return {ok: false, error: String(e && e.message || e)}; }";

// Loads an image from the page: "loaded" or "refused".
std::string image_js(const std::string& source_expression) {
  return "await new Promise((resolve) => { const image = new Image();"
         " image.onload = () => resolve('loaded'); image.onerror = () => resolve('refused');"
         " image.src = " + source_expression + "; })";
}

void expect_trivial_call_answers(Process& app) {
  EXPECT_EQ(app.eval(trivial_call), (json{{"ok", true}, {"value", 65597}})) << app.stderr_text();
}

TEST(ShellBridge, KeysThatAreNotCommandNamesAreRefusedAndTheNextCallAnswers) {
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);

  const std::vector<std::string> keys = {"%FF", "%C0%AF", std::string(10 * 1024, 'a'), "encrypted_size%FF",
                                         "%E2%82", "%", "%G0", "a%2Fb", "%00"};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.substr(0, 40));
    // By fetch, as the page's own call: refused with the permission text.
    const json fetched = app->eval(
        "const response = await fetch('ipc://localhost/' + " + json(key).dump() +
        ", {method: 'POST', body: '{}'});"
        "return {status: response.status, text: await response.text()};");
    EXPECT_EQ(fetched.value("status", 0), 400);
    const json refusal = json::parse(fetched.value("text", ""), nullptr, false);
    ASSERT_TRUE(refusal.is_string()) << fetched.dump();
    const std::string text = refusal.get<std::string>();
    EXPECT_TRUE(text.starts_with("Command ") && text.ends_with(" not allowed by ACL")) << text;
    EXPECT_LT(text.size(), 400u) << "the refusal quotes a short form of the key";
    expect_trivial_call_answers(*app);

    // By an image, from the page's markup: it never loads.
    const json image = app->eval("return " + image_js("'ipc://localhost/' + " + json(key).dump()) + ";");
    EXPECT_EQ(image, "refused");
    expect_trivial_call_answers(*app);
  }
  EXPECT_TRUE(app->running());
}

TEST(ShellBridge, ACallWithoutOriginIsNotTheEmbeddedPage) {
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  // Admitted, this call would end the application to start it again. An
  // image and a no-cors request carry no Origin: both are refused.
  const json image = app->eval(
      "const key = encodeURIComponent('plugin:process|restart');"
      "await fetch('ipc://localhost/' + key, {mode: 'no-cors'}).catch(() => null);"
      "return " + image_js("'ipc://localhost/' + key") + ";");
  EXPECT_EQ(image, "refused");
  expect_trivial_call_answers(*app);
  EXPECT_FALSE(app->wait_event("exit-requested", 0ms)) << "a call without Origin restarted the application";
  EXPECT_TRUE(app->running());
}

// Random names and payloads from a fixed seed, through every way the page
// can reach the bridge: the shell's invoke, raw fetches with odd paths,
// methods and bodies, and images. Real commands are called only where a
// random argument cannot do anything lasting.
constexpr char kFuzzer[] = R"JS(
  const shell = window.__VELUN_INTERNALS__;
  let seed = 0x2545F491;
  const random = () => { seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
                         return seed / 4294967296; };
  const below = (n) => Math.floor(random() * n);
  const pick = (list) => list[below(list.length)];
  const alphabet = ['a', 'z', 'A', '_', '-', ':', '|', '0', '9', ' ', '/', '%', '.', '\u0000', '\u001f', '\u007f',
                    '\u00e9', '\u0142', '\u2068', '\ud83d\ude00', '\ud800', '"', '\\', '?', '#', '&', '='];
  const randomText = (max) => Array.from({length: below(max)}, () => pick(alphabet)).join('');
  const escapes = () => Array.from({length: 1 + below(6)}, () =>
      pick(['%FF', '%C0%AF', '%E2%82', '%ED%A0%80', '%00', '%2F', '%G1', '%', '%41', '%7C', '%3A'])).join('');
  // A name near a real one, never a real one with effects of its own.
  const mutate = (name) => {
    const near = nearName(name);
    return NAMES.includes(near) && !HARMLESS.includes(near) ? near + '_x' : near;
  };
  const nearName = (name) => {
    switch (below(6)) {
      case 0: { const i = below(name.length); return name.slice(0, i) + name[i].toUpperCase() + name.slice(i + 1); }
      case 1: return name + pick([' ', '\u0000', '_', 'x', '|', '%00']);
      case 2: return name.slice(0, below(name.length));
      case 3: return name + name;
      case 4: return pick(['plugin:', 'Plugin:', 'plugin:x|', '__']) + name;
      default: return name.replace(/_/g, '-');
    }
  };
  const randomValue = (depth) => {
    switch (below(depth > 4 ? 6 : 9)) {
      case 0: return null;
      case 1: return random() < 0.5;
      case 2: return pick([0, -1, 1.5, 2 ** 53, -(2 ** 63), 1e308, 65537, 4294967296]);
      case 3: return randomText(30);
      case 4: return '__CHANNEL__:' + pick(['1', '-1', 'x', '99999999999999999999', '']);
      case 5: return pick(['', 'main', 'velun-app://localhost', 'https://api.velun.app/me', '\u0000']);
      case 6: return Array.from({length: below(5)}, () => randomValue(depth + 1));
      default: {
        const object = {};
        for (let i = below(5); i > 0; i--) object[pick(keys)] = randomValue(depth + 1);
        return object;
      }
    }
  };
  const keys = ['len', 'id', 'event', 'handler', 'eventId', 'rid', 'text', 'secret', 'panel', 'request', 'url',
                'method', 'headers', 'body', 'timeoutMs', 'target', 'payload', 'transferId', 'requestId', 'info',
                'error', 'active', 'blob', 'ticket', 'offset', 'length', randomText(8)];
  const deep = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
  const randomBytes = () => {
    const bytes = new Uint8Array(below(300));
    for (let i = 0; i < bytes.length; i++) bytes[i] = below(256);
    return bytes;
  };

  const outcome = {resolved: 0, rejected: 0, failed: 0};
  const settle = (promise) => promise.then(() => outcome.resolved++, (e) => {
    if (e instanceof Error || e instanceof TypeError) outcome.failed++; else outcome.rejected++;
  });
  const oneCall = () => {
    switch (below(10)) {
      case 0: case 1: return settle(shell.invoke(randomText(24), randomValue(0)));
      case 2: return settle(shell.invoke(mutate(pick(NAMES)), randomValue(0)));
      case 3: case 4: return settle(shell.invoke(pick(HARMLESS), randomValue(0)));
      case 5: return settle(shell.invoke(pick(HARMLESS), randomBytes()));
      case 6: return settle(shell.invoke(pick(HARMLESS), deep(pick([10, 127, 129, 5000]))));
      case 7: return settle(fetch('ipc://localhost/' + pick(['', pick(HARMLESS), escapes(), randomText(10)]) +
                                  pick(['', escapes(), '/x', '/../x', '?payload=bytes', '?x=' + escapes()]),
                                  {method: pick(['POST', 'GET', 'PUT', 'OPTIONS', 'DELETE']),
                                   headers: random() < 0.2 ? {'x-odd': 'y'} : {}})
                                .then((r) => r.text()));
      case 8: return settle(fetch('ipc://localhost/' + encodeURIComponent(pick(HARMLESS)),
                                  {method: 'POST', body: pick([randomText(40), '{"len":', '\u0000{}', '[]', 'null',
                                                               JSON.stringify(deep(200)), randomText(2000)])})
                                .then((r) => r.text()));
      default: return new Promise((resolve) => {
        const image = new Image();
        image.onload = image.onerror = () => { outcome.failed++; resolve(); };
        image.src = 'ipc://localhost/' + pick([escapes(), pick(NAMES), randomText(12)]);
      });
    }
  };
  let next = 0;
  const worker = async () => { while (next < 10000) { next++; try { await oneCall(); } catch { outcome.failed++; } } };
  await Promise.all(Array.from({length: 32}, worker));
  return outcome;
)JS";

// Real commands whose bodies a random argument cannot turn into anything
// lasting (no dialog, no restart, no file, no secret store).
const std::vector<std::string> harmless = {
    "encrypted_size",       "api_cancel",           "transfer_yield",        "transfer_work",
    "cancel_transfer",      "resolve_drag_url",     "window_panel_state",    "api_request",
    "plugin:event|listen",  "plugin:event|unlisten", "plugin:resources|close", "plugin:updater|check",
    "plugin:window|start_dragging", "plugin:clipboard|read_text", "plugin:clipboard|write_text",
    "__velun_channel_data__", "__velun_reply_range__"};

TEST(ShellBridge, TenThousandRandomCallsLeaveTheApplicationRunning) {
  Desktop desktop;
  auto app = desktop.start_test_flavour();
  wait_until_painted(*app);
  json names = json::array();
  for (const auto& command : velun_lib::commands::all()) names.push_back(std::string(command.name));
  for (const char* extension : {"plugin:process|restart", "plugin:dialog|message", "plugin:webview|print"}) {
    names.push_back(extension);
  }
  const json outcome = app->eval("const NAMES = " + names.dump() + "; const HARMLESS = " + json(harmless).dump() +
                                     ";" + kFuzzer,
                                 std::chrono::minutes(5));
  std::cout << "fuzzed 10000 calls: " << outcome.dump() << std::endl;
  EXPECT_EQ(outcome.value("resolved", 0) + outcome.value("rejected", 0) + outcome.value("failed", 0), 10000)
      << outcome.dump();
  EXPECT_TRUE(app->running()) << app->stderr_text();
  expect_trivial_call_answers(*app);
  EXPECT_FALSE(app->wait_event("exit-requested", 0ms));
}

}  // namespace
}  // namespace window_test
