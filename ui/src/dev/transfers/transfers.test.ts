// @vitest-environment node
// The transfers tray in headless Chromium, light and dark: collapsed with
// active, failed and saved rows, then expanded with an interrupted batch,
// the unfinished-uploads banner and a batch's details open. Screenshots go
// to the gallery's folder for a look.
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { buildAndServePage, fileExists, freshFolder, removeFolder, screenshotFolder } from "../gallery/galleryServer.mjs";

const chromiumPath = "/usr/bin/chromium";
const browserFound = fileExists(chromiumPath);
if (!browserFound) console.warn(`transfers browser test skipped: ${chromiumPath} is not installed`);

describe.skipIf(!browserFound)("transfers tray in headless Chromium", () => {
  let served: Awaited<ReturnType<typeof buildAndServePage>> | undefined;
  let profileDir = "";
  let context: BrowserContext | undefined;
  const shot = (name: string) => `${screenshotFolder()}/${name}`;

  beforeAll(async () => {
    served = await buildAndServePage("transfers.html");
    profileDir = freshFolder("velun-transfers-profile-");
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: chromiumPath,
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
      viewport: { width: 900, height: 600 },
      timeout: 60_000,
    });
  }, 120_000);

  afterAll(async () => {
    await context?.close();
    removeFolder(profileDir);
    await served?.close();
  });

  async function showcase(scheme: "light" | "dark"): Promise<Page> {
    const page = await context!.newPage();
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
    await page.goto(served!.url);
    await page.waitForFunction(() => (window as any).__transfers !== undefined);
    await page.evaluate(() => {
      const transfers = (window as any).__transfers;
      transfers.showcase();
      transfers.batch(30);
    });
    await page.waitForSelector(".tray");
    return page;
  }

  it.each(["light", "dark"] as const)("shows the tray collapsed and expanded (%s)", async (scheme) => {
    const page = await showcase(scheme);
    expect(await page.textContent(".tray-line")).toMatch(/^Uploading 1 of 2 · .* of .* · about \d+ s left · Failed: 1$/);
    expect(await page.isVisible(".tray-list")).toBe(false);
    await page.screenshot({ path: shot(`transfers-tray-collapsed-${scheme}.png`) });

    await page.click(".tray-toggle");
    for (const summary of await page.locator(".batch-details > summary").all()) await summary.click();
    expect(await page.isVisible(".unfinished-banner")).toBe(true);
    expect(await page.textContent(".unfinished-banner")).toContain("2 unfinished uploads");
    expect(await page.isVisible(".batch-entry >> text=Folder preparation was interrupted.")).toBe(true);
    const rendered = await page.locator(".batch-details").last().locator(".batch-entry").count();
    expect(rendered).toBeGreaterThan(0);
    expect(rendered).toBeLessThanOrEqual(20);
    await page.screenshot({ path: shot(`transfers-tray-expanded-${scheme}.png`), fullPage: true });
    await page.close();
  }, 60_000);
});
