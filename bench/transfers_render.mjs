// Milliseconds to render one snapshot change of the transfer engine with a
// folder batch's details open, a 1,000-entry batch beside a 20-entry one in
// the same run (alternating pages, median of each), in headless Chromium
// with a bridge that answers nothing. The aim: 1,000 entries cost at most
// 1.5 times 20, since the entry list renders only the rows in view.
// Run: node bench/transfers_render.mjs   (after `npm ci` in ui/)
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { buildAndServePage, freshFolder, removeFolder } from "../ui/src/dev/gallery/galleryServer.mjs";

const require = createRequire(fileURLToPath(new URL("../ui/package.json", import.meta.url)));
const { chromium } = require("playwright-core");

const rounds = 5;
const changes = 60;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function measure(context, url, count) {
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.__transfers !== undefined);
  await page.evaluate((n) => window.__transfers.batch(n), count);
  await page.click(".tray-toggle");
  await page.click(".batch-details > summary");
  const times = await page.evaluate(async (n) => {
    const { change, renders } = window.__transfers;
    const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    await frame();
    renders.length = 0;
    for (let i = 0; i < n; i += 1) {
      change();
      await new Promise((done) => setTimeout(done, 40));
    }
    return [...renders];
  }, changes);
  await page.close();
  return times;
}

const served = await buildAndServePage("transfers.html");
const profile = freshFolder("velun-transfers-bench-");
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox"],
  viewport: { width: 1200, height: 800 },
});
try {
  const large = [];
  const small = [];
  for (let round = 0; round < rounds; round += 1) {
    large.push(...(await measure(context, served.url, 1_000)));
    small.push(...(await measure(context, served.url, 20)));
  }
  if (large.length === 0 || small.length === 0) throw new Error("no render was measured");
  const ratio = median(large) / median(small);
  console.log(`one snapshot change, median of ${large.length}: 1,000 entries ${median(large).toFixed(2)} ms, 20 entries ${median(small).toFixed(2)} ms`);
  console.log(`ratio 1,000 / 20: ${ratio.toFixed(2)} (target <= 1.50)`);
} finally {
  await context.close();
  removeFolder(profile);
  await served.close();
}
