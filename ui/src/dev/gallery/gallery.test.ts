// @vitest-environment node
// Builds the development gallery, serves it on 127.0.0.1 and looks at it in
// headless Chromium in both themes: screenshots for a person to check, and
// the layout facts that jsdom cannot compute.
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { buildAndServeGallery, fileExists, freshFolder, removeFolder, screenshotFolder } from "./galleryServer.mjs";

const chromiumPath = "/usr/bin/chromium";
const browserFound = fileExists(chromiumPath);
if (!browserFound) console.warn(`gallery screenshots skipped: ${chromiumPath} is not installed`);

const shot = (name: string) => `${screenshotFolder()}/${name}`;

describe.skipIf(!browserFound)("gallery in headless Chromium", () => {
  let profileDir = "";
  let gallery: Awaited<ReturnType<typeof buildAndServeGallery>> | undefined;
  let context: BrowserContext | undefined;
  let page: Page;

  beforeAll(async () => {
    gallery = await buildAndServeGallery();
    profileDir = freshFolder("velun-gallery-profile-");
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: chromiumPath,
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
      viewport: { width: 1280, height: 900 },
      colorScheme: "light",
      timeout: 60_000,
    });
    page = context.pages()[0] ?? (await context.newPage());
    await page.goto(gallery.url);
    await page.waitForSelector("body[data-gallery-ready]", { timeout: 60_000 });
  }, 180_000);

  afterAll(async () => {
    await context?.close();
    await gallery?.close();
    removeFolder(profileDir);
  });

  const background = (selector: string) =>
    page.$eval(selector, (element) => getComputedStyle(element).backgroundColor);

  it("follows the system theme live, while pinned panels keep theirs", async () => {
    await page.emulateMedia({ colorScheme: "light" });
    expect(await background("body")).toBe("rgb(243, 241, 235)");
    await page.screenshot({ path: shot("gallery-light.png"), fullPage: true });

    await page.emulateMedia({ colorScheme: "dark" });
    expect(await background("body")).toBe("rgb(25, 30, 27)");
    expect(await background('[data-theme="light"]')).toBe("rgb(243, 241, 235)");
    expect(await background('[data-theme="dark"]')).toBe("rgb(25, 30, 27)");
    await page.screenshot({ path: shot("gallery-dark.png"), fullPage: true });

    await page.emulateMedia({ colorScheme: "light" });
    expect(await background("body")).toBe("rgb(243, 241, 235)");
    expect(await background('[data-theme="dark"] .toast')).toBe("rgb(43, 51, 45)");
  }, 60_000);

  it("lays out the shared classes as intended", async () => {
    const facts = await page.evaluate(() => {
      const in_ = (theme: string, selector: string) =>
        document.querySelector<HTMLElement>(`[data-theme="${theme}"] ${selector}`)!;
      const emptyStatus = in_("light", ".gallery-empty-status .connection-status");
      const names = [...document.querySelectorAll<HTMLElement>('[data-theme="light"] .file-name')];
      const longName = names[0]!;
      const base = longName.querySelector<HTMLElement>(".name-base")!;
      const ext = longName.querySelector<HTMLElement>(".name-ext")!;
      const flagBase = names[1]!.querySelector<HTMLElement>(".name-base")!;
      const opacity = (selector: string) => getComputedStyle(in_("light", selector)).opacity;
      return {
        emptyStatusWidth: emptyStatus.getBoundingClientRect().width,
        extWhole: ext.scrollWidth <= ext.clientWidth && ext.textContent === ".docx",
        baseCut: base.scrollWidth > base.clientWidth,
        flagShown: flagBase.firstChild?.textContent ?? "",
        quietDisabled: opacity(".button.quiet:disabled"),
        primaryDisabled: opacity(".button.primary:disabled"),
        pageScrolls: document.scrollingElement!.scrollHeight > innerHeight,
      };
    });
    expect(facts.emptyStatusWidth).toBe(0);
    expect(facts.extWhole).toBe(true);
    expect(facts.baseCut).toBe(true);
    // Cut by whole escapes: never part of an escape before the ellipsis.
    expect(facts.flagShown).toMatch(/^🏴(?:⟨U\+[0-9A-F]{4,6}⟩)*.*…$|^🏴(?:⟨U\+[0-9A-F]{4,6}⟩)*[^⟨…]*$/u);
    expect(facts.flagShown).not.toMatch(/⟨U\+[0-9A-F]{0,5}…/u);
    expect(facts.quietDisabled).toBe("0.4");
    expect(facts.primaryDisabled).toBe("0.55");
    expect(facts.pageScrolls).toBe(true);
  }, 60_000);

  it("stops the connection indicator turning when the system asks for reduced motion", async () => {
    const animation = () =>
      page.$eval(".connection-status .icon", (icon) => getComputedStyle(icon).animationName);
    expect(await animation()).toBe("spin");
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await animation()).toBe("none");
    await page.emulateMedia({ reducedMotion: "no-preference" });
  }, 60_000);

  it("opens the dialog frame modally, 352px wide in a 400px window, and refuses Escape while busy", async () => {
    await page.emulateMedia({ colorScheme: "dark" });
    await page.click('[data-open-dialog="dark"]');
    const dialog = page.locator("dialog.file-dialog");
    await dialog.waitFor({ state: "visible" });
    // The shot once the dialog's opening has played out (the endless
    // spinners aside).
    await page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((running) => running.effect?.getComputedTiming().iterations !== Infinity)
          .map((running) => running.finished),
      ),
    );
    await page.screenshot({ path: shot("dialog-dark.png") });

    await page.setViewportSize({ width: 400, height: 600 });
    expect((await dialog.boundingBox())!.width).toBe(352);
    await page.setViewportSize({ width: 1280, height: 900 });

    await dialog.locator('input[type="checkbox"]').check();
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.evaluate((element: HTMLDialogElement) => element.open)).toBe(true);
    await dialog.locator('input[type="checkbox"]').uncheck();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-open-dialog"))).toBe("dark");
  }, 60_000);
});
