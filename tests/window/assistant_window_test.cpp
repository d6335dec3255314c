// The assistant's engine in the real window: a two-round conversation and a
// rate-limited request through the native stream transport to the scripted
// model of the local service, and the local-storage room the web view gives
// the page.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"
#include "service_control.hpp"

namespace window_test {
namespace {

// The page script: a tool loop whose reads answer a small listing, then a
// refused request, then the largest value local storage accepts.
const std::string assistant_script = R"JS(
const { api, assistant } = window.__velunHarness;
const client = new api.ApiClient(undefined, 'tok');
const result = {};
const signal = new AbortController().signal;
const send = async (messages, signal, onText) =>
  assistant.readModelStream(
    await client.aiMessages({ quality: 'standard', appContext: { mode: 'main', toolGroup: 'core' }, messages }, signal),
    signal, onText);
const refuse = async () => { throw new Error('not_expected'); };
try {
  const reads = [];
  const texts = [];
  const loop = new assistant.ToolLoop({
    stream: send,
    read: async (call) => { reads.push(call.input); return { items: [{ name: 'a.txt' }], complete: true }; },
    prepare: refuse, approve: refuse, execute: refuse, question: refuse, requestAccess: refuse, spawn: refuse,
    selectToolGroup: () => {},
    error: (e) => String((e && e.code) || e), truncated: () => 't', skipped: () => 's', cancelled: () => 'c',
  });
  const messages = [{ role: 'user', content: 'tool_use crlf split=5 pace=2' }];
  await loop.run(messages, signal, { changed() {}, text(t) { texts.push(t); }, usage() {} });
  result.roles = messages.map((m) => m.role);
  result.reads = reads;
  result.answer = messages[messages.length - 1].content.map((b) => b.text || '').join('');
  result.streamedText = texts[texts.length - 1];

  const before = Date.now();
  try {
    await send([{ role: 'user', content: 'status_429_seconds' }], signal, () => {});
    result.limited = 'no error';
  } catch (e) {
    result.limited = e.code;
    result.status = e.status;
    result.waitMs = e.retryAt - before;
    result.spanMs = Date.now() - before;
  }

  // The largest single value local storage takes, in UTF-16 units.
  const probe = 'velun.assistant.quota-probe';
  const fits = (n) => { try { localStorage.setItem(probe, 'x'.repeat(n)); return true; } catch { return false; } };
  let low = 0, high = 1 << 20;
  while (fits(high) && high < (1 << 26)) { low = high; high *= 2; }
  while (high - low > 1024) { const mid = Math.floor((low + high) / 2); if (fits(mid)) low = mid; else high = mid; }
  localStorage.removeItem(probe);
  result.storageUnits = low;
  result.storageBudget = assistant.assistantStorageBudget;
} catch (e) { result.error = String((e && (e.code || e.message)) || e); }
return result;
)JS";

TEST(AssistantWindow, ConversesWithTheScriptedModelThroughTheNativeTransport) {
  velun_test::TestService service;
  const ServiceTrust trust(service, "assistant");
  Desktop desktop;
  auto app = desktop.start_test_flavour(trust.harness_args());
  wait_until_painted(*app);
  const json outcome = app->eval(page_waits + "await loaded();" + assistant_script);

  ASSERT_FALSE(outcome.contains("error")) << outcome.dump();
  EXPECT_EQ(outcome["roles"], json::array({"user", "assistant", "user", "assistant"})) << outcome.dump();
  EXPECT_EQ(outcome["reads"], json::array({{{"path", "~/Desktop"}, {"cursor", ""}}})) << outcome.dump();
  EXPECT_EQ(outcome.value("answer", ""), "Na Biurku są trzy pliki.");
  EXPECT_EQ(outcome.value("streamedText", ""), "Na Biurku są trzy pliki.");

  // retryAt follows the 120-second Retry-After, measured from before the request.
  EXPECT_EQ(outcome.value("limited", ""), "ai_rate_limited");
  EXPECT_EQ(outcome.value("status", 0), 429);
  const auto wait = outcome.value("waitMs", 0.0);
  EXPECT_GE(wait, 120000.0);
  EXPECT_LE(wait, 120000.0 + outcome.value("spanMs", 0.0));

  // The room local storage gives here, beside what the assistant's keys may
  // take together (in UTF-8 bytes, never fewer than UTF-16 units): the
  // assistant's limits must fit it with a tenth to spare for the rest.
  const auto room = outcome.value("storageUnits", 0);
  const auto budget = outcome.value("storageBudget", 0);
  RecordProperty("localStorageUnits", std::to_string(room));
  RecordProperty("assistantStorageBudget", std::to_string(budget));
  std::cerr << "local storage takes a value of up to " << room << " UTF-16 units; the assistant's keys may take "
            << budget << " bytes together\n";
  EXPECT_GT(budget, 0) << outcome.dump();
  EXPECT_LE(budget, room - room / 10) << outcome.dump();
}

}  // namespace
}  // namespace window_test
