// @vitest-environment node
// The assistant's approval card, its details and sheets in headless
// Chromium, light and dark side by side: screenshots for a person to check,
// and the layout fact jsdom cannot compute (nothing wider than its column).
import { chromium, type BrowserContext } from "playwright-core";
import { buildAndServePage, fileExists, freshFolder, removeFolder, screenshotFolder } from "../gallery/galleryServer.mjs";

const chromiumPath = "/usr/bin/chromium";
const browserFound = fileExists(chromiumPath);
if (!browserFound) console.warn(`assistant screens browser test skipped: ${chromiumPath} is not installed`);

describe.skipIf(!browserFound)("assistant screens in headless Chromium", () => {
  let served: Awaited<ReturnType<typeof buildAndServePage>> | undefined;
  let profileDir = "";
  let context: BrowserContext | undefined;

  beforeAll(async () => {
    served = await buildAndServePage("assistant.html");
    profileDir = freshFolder("velun-assistant-profile-");
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: chromiumPath,
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
      viewport: { width: 900, height: 900 },
      timeout: 60_000,
    });
  }, 180_000);

  afterAll(async () => {
    await context?.close();
    removeFolder(profileDir);
    await served?.close();
  });

  it.each(["light", "dark"] as const)("lays the card, its details and the sheets out within their column (%s system theme)", async (scheme) => {
    const page = await context!.newPage();
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
    await page.goto(served!.url);
    await page.waitForSelector("body[data-assistant-ready] .assistant-access-volume");
    for (const details of await page.locator(".assistant-card-details").all()) await details.click();
    const overflowing = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".assistant-dev-column > *")]
        .filter((element) => element.scrollWidth > element.clientWidth + 1)
        .map((element) => element.className),
    );
    expect(overflowing).toEqual([]);
    expect(await page.textContent('[data-theme="light"] .assistant-access-volume')).toBe("New volume: Backup disk. Add?Allow");
    await page.screenshot({ path: `${screenshotFolder()}/assistant-screens-${scheme}.png`, fullPage: true });
    await page.close();
  }, 120_000);
});
