// Milliseconds for the main window to show a 5,000-file folder, from the
// listing's reply to its rows painted, and for one filter keystroke on it,
// beside a bare React table of the same 5,000 names in the same run
// (alternating fresh pages, median of each), in headless Chromium with a
// service stand-in inside the page. The aim: the window costs at most
// twice the bare table.
// Run: node bench/mainwindow_render.mjs   (after `npm ci` in ui/)
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { buildAndServePage } from "../ui/src/dev/gallery/galleryServer.mjs";

const require = createRequire(fileURLToPath(new URL("../ui/package.json", import.meta.url)));
const { chromium } = require("playwright-core");

const rounds = 5;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function measure(browser, url, listing, filter) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(url);
  await page.waitForFunction(() => window.__bench !== undefined);
  const shown = await page.evaluate((name) => window.__bench[name](), listing);
  const filtered = await page.evaluate((name) => window.__bench[name](), filter);
  await page.close();
  return { shown, filtered };
}

const served = await buildAndServePage("mainwindow.html");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
try {
  const window = { shown: [], filtered: [] };
  const bare = { shown: [], filtered: [] };
  for (let round = 0; round < rounds; round += 1) {
    const ours = await measure(browser, served.url, "windowListing", "windowFilter");
    const base = await measure(browser, served.url, "bareListing", "bareFilter");
    window.shown.push(ours.shown);
    window.filtered.push(ours.filtered);
    bare.shown.push(base.shown);
    bare.filtered.push(base.filtered);
  }
  const line = (what, ours, base) => {
    const ratio = median(ours) / median(base);
    console.log(
      `${what}, median of ${rounds}: window ${median(ours).toFixed(1)} ms, bare table ${median(base).toFixed(1)} ms, ratio ${ratio.toFixed(2)} (target <= 2.00)`,
    );
  };
  line("5,000 rows from reply to paint", window.shown, bare.shown);
  line("one filter keystroke", window.filtered, bare.filtered);
} finally {
  await browser.close();
  await served.close();
}
