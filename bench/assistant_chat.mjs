// Milliseconds per streamed text update of the assistant's chat, with a
// 200-turn conversation open beside the same update in an empty one, in the
// same run (alternating pages, median of each), in headless Chromium: from
// the snapshot the controller publishes to the next frame after React
// commits (the frame rate is not capped, so the frame comes as soon as the
// page is ready to paint). The aim: the 200 turns cost at most twice the
// empty conversation, since only the streaming reply re-renders.
// The commit alone (render, effects and layout) is printed beside it.
// Run: node bench/assistant_chat.mjs   (after `npm ci` in ui/)
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { buildAndServePage, freshFolder, removeFolder } from "../ui/src/dev/gallery/galleryServer.mjs";

const require = createRequire(fileURLToPath(new URL("../ui/package.json", import.meta.url)));
const { chromium } = require("playwright-core");

const rounds = 5;
const updates = 60;
// The first updates of a page run while its code is still being compiled.
const warmup = 5;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function measure(context, url, conversation) {
  const page = await context.newPage();
  await page.goto(`${url}?conversation=${conversation}`);
  await page.waitForSelector("body[data-chat-bench-ready]");
  const result = await page.evaluate(
    async ({ count, skip }) => {
      const bench = window.__chatBench;
      const settled = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      await settled();
      for (let i = 0; i < count + skip; i += 1) {
        bench.update();
        // The frame after the commit has run; the next update starts afresh.
        while (bench.frames.length < i + 1) await settled();
      }
      return { commits: bench.commits.slice(skip), frames: bench.frames.slice(skip), bubbles: bench.bubbles() };
    },
    { count: updates, skip: warmup },
  );
  await page.close();
  return result;
}

const served = await buildAndServePage("chatbench.html");
const profile = freshFolder("velun-chat-bench-");
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-frame-rate-limit", "--disable-gpu-vsync"],
  viewport: { width: 480, height: 800 },
});
try {
  const large = { commits: [], frames: [] };
  const empty = { commits: [], frames: [] };
  let bubbles = { large: 0, empty: 0 };
  for (let round = 0; round < rounds; round += 1) {
    const one = await measure(context, served.url, "large");
    const other = await measure(context, served.url, "empty");
    large.commits.push(...one.commits);
    large.frames.push(...one.frames);
    empty.commits.push(...other.commits);
    empty.frames.push(...other.frames);
    bubbles = { large: one.bubbles, empty: other.bubbles };
  }
  if (large.frames.length === 0 || empty.frames.length === 0) throw new Error("no update was measured");
  if (bubbles.large < 300 || bubbles.empty !== 1) throw new Error(`the chat showed ${bubbles.large} and ${bubbles.empty} bubbles, not the two conversations`);
  const ratio = median(large.frames) / median(empty.frames);
  const commitRatio = median(large.commits) / median(empty.commits);
  console.log(`one streamed text update to the next frame, median of ${large.frames.length}: 200 turns ${median(large.frames).toFixed(2)} ms, empty ${median(empty.frames).toFixed(2)} ms`);
  console.log(`ratio 200 turns / empty: ${ratio.toFixed(2)} (aim <= 2)`);
  console.log(`commit and layout alone: 200 turns ${median(large.commits).toFixed(2)} ms, empty ${median(empty.commits).toFixed(2)} ms, ratio ${commitRatio.toFixed(2)}`);
} finally {
  await context.close();
  removeFolder(profile);
  await served.close();
}
