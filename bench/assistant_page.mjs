// The assistant's page-side costs, each beside a baseline in the same run
// (median of several rounds):
// - reading a 2 MiB model stream in 1 KiB chunks with readModelStream, beside
//   TextDecoder plus blank-line splitting of the same bytes (aim: ratio of
//   baseline to reader time at least 0.5);
// - saving the most conversations the page keeps (just under its 3 MiB
//   limit; redaction, replacer, size check, write),
//   beside JSON.stringify of them (aim: ratio at least 0.3). V8 hands back a
//   large stringify result as a rope and copies it into one string only when
//   it is first read, which costs several times the call itself; any real
//   write pays that, so the baseline reads its last character too and both
//   sides end with one finished string.
// Two rounds of each run first and are not counted, so that neither side is
// timed while its code is still being compiled.
// Run: node bench/assistant_page.mjs   (after `npm ci` in ui/)
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const uiRoot = fileURLToPath(new URL("../ui/", import.meta.url));
const require = createRequire(`${uiRoot}package.json`);
const { createServer } = require("vite");

const rounds = 7;
const warmup = 2;
const median = (values) => {
  const sorted = values.slice(warmup).sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const server = await createServer({ root: uiRoot, logLevel: "error", server: { middlewareMode: true }, appType: "custom" });
try {
  const { readModelStream } = await server.ssrLoadModule("/src/assistant/stream/readModelStream.ts");
  const { maxConversationBytes, saveConversations, storedConversationsText } = await server.ssrLoadModule("/src/assistant/storage.ts");

  // A reply of many text deltas just under the stream's 2 MiB limit.
  const event = (name, data) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
  const parts = [
    event("message_start", { type: "message_start", message: { usage: { input_tokens: 10 } } }),
    event("content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }),
  ];
  const delta = event("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "Zażółć gęślą jaźń. ".repeat(4) } });
  const tail = [
    event("content_block_stop", { type: "content_block_stop", index: 0 }),
    event("message_delta", { type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 9 } }),
    event("message_stop", { type: "message_stop" }),
    event("velun_usage", { costMicroUsd: 1, servedModel: "m" }),
  ];
  const encoder = new TextEncoder();
  const fixed = encoder.encode(parts.join("") + tail.join("")).length;
  const deltaBytes = encoder.encode(delta).length;
  const count = Math.floor((2_097_152 - fixed) / deltaBytes);
  const bytes = encoder.encode(parts.join("") + delta.repeat(count) + tail.join(""));
  const chunks = [];
  for (let at = 0; at < bytes.length; at += 1024) chunks.push(bytes.subarray(at, at + 1024));
  const body = () =>
    new ReadableStream({
      start(controller) {
        for (const chunk of chunks) controller.enqueue(chunk);
        controller.close();
      },
    });

  const baseline = async () => {
    const reader = body().getReader();
    const decoder = new TextDecoder();
    let pending = "";
    let events = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      let at;
      while ((at = pending.indexOf("\n\n")) >= 0) {
        events += 1;
        pending = pending.slice(at + 2);
      }
    }
    return events;
  };
  const reader = () =>
    readModelStream(new Response(body(), { headers: { "Content-Type": "text/event-stream" } }), null, () => {});

  const time = async (run) => {
    const start = performance.now();
    await run();
    return performance.now() - start;
  };
  const streamTimes = { reader: [], baseline: [] };
  for (let round = 0; round < warmup + rounds; round += 1) {
    streamTimes.baseline.push(await time(baseline));
    streamTimes.reader.push(await time(reader));
  }

  // About 4 MiB of conversations: 48 conversations of tool-using rounds.
  const conversation = (n) => {
    const messages = [{ role: "user", content: `Posprzątaj Biurko ${n}` }];
    for (let round = 0; round < 40; round += 1) {
      const id = `toolu_${n}_${round}`;
      messages.push({ role: "assistant", content: [{ type: "text", text: "Sprawdzam." }, { type: "tool_use", id, name: "list_local", input: { path: "~/Desktop", cursor: "" } }] });
      const items = Array.from({ length: 20 }, (_, i) => ({ name: `Zdjęcie ${i}.jpg`, path: `/home/ala/Desktop/Zdjęcie ${i}.jpg`, size: 1000 + i }));
      messages.push({ role: "user", content: [{ type: "tool_result", tool_use_id: id, content: JSON.stringify({ untrustedData: { items } }) }] });
    }
    messages.push({ role: "assistant", content: "Gotowe." });
    return { id: `c${n}`, title: `Rozmowa ${n}`, messages, quality: "standard", draft: "", createdAt: n, updatedAt: n };
  };
  // As many conversations as fit the page's limit once stored.
  const conversations = [];
  for (let n = 0; ; n += 1) {
    conversations.push(conversation(n));
    if (encoder.encode(storedConversationsText(conversations)).length > maxConversationBytes) {
      conversations.pop();
      break;
    }
  }
  const size = encoder.encode(JSON.stringify(conversations)).length;
  const items = new Map();
  const storage = { setItem: (key, value) => items.set(key, value), getItem: (key) => items.get(key) ?? null };
  const saveTimes = { save: [], stringify: [] };
  const stringified = () => {
    const text = JSON.stringify(conversations);
    return text.charCodeAt(text.length - 1);
  };
  for (let round = 0; round < warmup + rounds; round += 1) {
    saveTimes.stringify.push(await time(stringified));
    saveTimes.save.push(await time(() => saveConversations(storage, "u1", conversations)));
  }

  const streamRatio = median(streamTimes.baseline) / median(streamTimes.reader);
  const saveRatio = median(saveTimes.stringify) / median(saveTimes.save);
  console.log(`model stream: ${(bytes.length / 1_048_576).toFixed(2)} MiB in 1 KiB chunks`);
  console.log(`  readModelStream ${median(streamTimes.reader).toFixed(1)} ms, TextDecoder + split ${median(streamTimes.baseline).toFixed(1)} ms, ratio ${streamRatio.toFixed(2)} (aim >= 0.5)`);
  console.log(`conversations: ${(size / 1_048_576).toFixed(2)} MiB`);
  console.log(`  save ${median(saveTimes.save).toFixed(1)} ms, JSON.stringify ${median(saveTimes.stringify).toFixed(1)} ms, ratio ${saveRatio.toFixed(2)} (aim >= 0.3)`);
} finally {
  await server.close();
}
