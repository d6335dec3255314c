// @vitest-environment node
// A walk through the signed-in main window in headless Chromium against the
// local service: the whole bootstrap runs outside the shell with a stand-in
// bridge, the user signs in with the e-mailed code, browses the cloud root,
// a folder and its subfolder, goes back, forward and up, filters the list,
// visits Recently Deleted, Shared and Buckets and drags the sidebar's
// splitter. Every step checks what the window shows; each one is also kept
// as a screenshot in the light and the dark scheme, for a person to look at.
import type { Page } from "playwright-core";
import type { LocalService } from "../../api/contract/localService.mjs";
import { screenshotFolder } from "../gallery/galleryServer.mjs";
import { browserFound as found, chromiumPath, openServicePage, type ServicePage } from "../gallery/servicePage.mjs";
import { walkHelpers } from "./walkHelpers.mjs";

// The walk's page-side helpers, shared with the real window's walk; only
// their plain reads are used here.
const viewHelpers = walkHelpers();

const browserFound = found();
if (!browserFound) console.warn(`main window walk skipped: ${chromiumPath} is not installed`);

const email = "walker@example.com";
const code = "161803";
const token = "walk-token";
const seed = {
  accounts: [
    {
      email,
      code,
      token,
      tree: [
        {
          folder: "Projects",
          children: [
            { folder: "Plans", children: [{ file: "plan.txt", content: "the plan" }] },
            { file: "brief.txt", content: "a brief" },
            { file: "budget.csv", content: "1,2,3" },
          ],
        },
        { folder: "Photos" },
        { file: "readme.txt", content: "read me" },
        { file: "old notes.txt", content: "old", deleted: true },
      ],
    },
  ],
};

interface Seeded {
  ids: Record<string, string>;
}

// What the user sees of the window at one moment.
interface Seen {
  heading: string | null;
  path: string[];
  rows: string[];
  back: boolean;
  forward: boolean;
  current: string | null;
  footer: string | null;
  filter: string | null;
  banners: string[];
  sidebar: number;
}

describe.skipIf(!browserFound)("main window walk in headless Chromium", () => {
  let opened: ServicePage | undefined;
  let service: LocalService;
  let page: Page;
  // What the page reported as going wrong: named beside a failed check.
  const troubles: string[] = [];
  let account: Seeded;
  const shots = screenshotFolder();

  const api = async (method: string, path: string, body?: unknown) => {
    const response = await service.fetch(`${service.baseUrl}${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    expect(response.ok).toBe(true);
    return response.status === 204 ? null : (response.json() as Promise<any>);
  };
  // Listing requests the page sent to the service so far.
  const listingRequests = async () => {
    const recorded = (await service.control("GET", "/requests?path=/items")) as { method: string }[];
    return recorded.filter((request) => request.method === "GET").length;
  };

  // What the user sees, read by the same page-side helper as the real
  // window's walk uses.
  const seen = () => page.evaluate(`(() => { ${viewHelpers}; return seen(); })()`) as Promise<Seen>;
  // Waits until the window shows what is expected (the fields given).
  const shows = async (expected: Partial<Seen>) => {
    await expect.poll(seen, { timeout: 20_000, interval: 50 }).toMatchObject(expected);
  };
  // The step as the user sees it, in both schemes; the page's background
  // must follow the scheme.
  const shoot = async (step: string) => {
    const backgrounds: string[] = [];
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      backgrounds.push(await page.evaluate(() => getComputedStyle(document.querySelector(".main-window")!).backgroundColor));
      await page.screenshot({ path: `${shots}/walk-${step}-${colorScheme}.png` });
    }
    await page.emulateMedia({ colorScheme: "light" });
    expect(backgrounds[0]).not.toBe(backgrounds[1]);
  };
  const row = (name: string) => page.locator("tr[data-row-id]", { hasText: name });
  const sidebarEntry = (name: string) => page.locator(".sidebar-navigation").getByRole("button", { name, exact: true });
  // Moves the keyboard focus to the list, out of any field.
  const focusList = () => page.locator(".selection-summary").click();

  beforeAll(async () => {
    opened = await openServicePage({ pageFile: "signin.html", seed, profilePrefix: "velun-walk-profile-" });
    ({ service, page } = opened);
    page.on("console", (message) => {
      if (message.type() === "error" || message.type() === "warning") troubles.push(message.text());
    });
    page.on("requestfailed", (request) => troubles.push(`${request.method()} ${request.url()}: ${request.failure()?.errorText}`));
    account = (opened.seeded as { accounts: Seeded[] }).accounts[0]!;
    await api("POST", "/shares", { fileId: account.ids["readme.txt"], mode: "link", expiresInHours: 48 });
    await api("POST", "/upload-requests", { folderId: account.ids["Photos"], title: "Holiday photos", expiresInDays: 7 });
  }, 180_000);

  afterAll(async () => {
    await opened?.close();
  });

  it("signs in and lands on the cloud root", async () => {
    await page.getByLabel("Email", { exact: true }).fill(email);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByLabel("Email code").waitFor();
    // The code step as the user sees it: its two links apart, each label
    // clear of its field.
    const signIn = await page.evaluate(() => {
      const box = (element: Element | null) => element!.getBoundingClientRect();
      const links = [...document.querySelectorAll(".sign-in-links button")].map((link) => box(link));
      const label = document.querySelector(".sign-in-card form label")!;
      const field = box(label.querySelector("input"));
      const range = document.createRange();
      range.selectNodeContents(label.firstChild!);
      const text = range.getBoundingClientRect();
      return { links: links.map(({ left, right }) => ({ left, right })), labelGap: field.top - text.bottom };
    });
    expect(signIn.links).toHaveLength(2);
    expect(signIn.links[1]!.left - signIn.links[0]!.right, JSON.stringify(signIn.links)).toBeGreaterThanOrEqual(8);
    expect(signIn.labelGap).toBeGreaterThanOrEqual(4);
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      await page.screenshot({ path: `${shots}/walk-sign-in-code-${colorScheme}.png` });
    }
    await page.emulateMedia({ colorScheme: "light" });
    await page.getByLabel("Email code").fill(code);
    await shows({
      heading: "All files",
      path: ["Cloud"],
      rows: ["Photos", "Projects", "readme.txt"],
      back: false,
      forward: false,
      current: "All files",
      footer: "3 items · 0 selected",
    });
    await page.getByRole("button", { name: "Account menu", exact: true }).getByText(email).waitFor();
    // No error banner: every native call the window makes was answered.
    expect((await seen()).banners, troubles.join("\n")).toEqual([]);
    await shoot("root");
  }, 60_000);

  it("browses into a folder and its subfolder, back, forward and up", async () => {
    // The first click selects the row, which changes the bar above the
    // list: the second click must still land on the same row.
    await row("Projects").dblclick();
    await shows({
      heading: "Projects",
      path: ["Cloud", "Projects"],
      rows: ["Plans", "brief.txt", "budget.csv"],
      back: true,
      forward: false,
      current: "Projects",
    });
    await row("Plans").dblclick();
    await shows({ heading: "Plans", path: ["Cloud", "Projects", "Plans"], rows: ["plan.txt"], back: true, forward: false });
    // A subfolder is not a sidebar place: no entry is current.
    expect((await seen()).current).toBeNull();
    await shoot("subfolder");

    await page.getByRole("button", { name: "Back", exact: true }).click();
    await shows({ heading: "Projects", rows: ["Plans", "brief.txt", "budget.csv"], back: true, forward: true });
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await shows({ heading: "All files", rows: ["Photos", "Projects", "readme.txt"], back: false, forward: true });
    await page.getByRole("button", { name: "Forward", exact: true }).click();
    await shows({ heading: "Projects", back: true, forward: true });
    await page.getByRole("button", { name: "Forward", exact: true }).click();
    await shows({ heading: "Plans", rows: ["plan.txt"], back: true, forward: false });

    // Up from the subfolder goes to its parent as a new step: there is no
    // way forward from there, and back returns to the subfolder.
    await focusList();
    await page.keyboard.press("Control+ArrowUp");
    await shows({ heading: "Projects", path: ["Cloud", "Projects"], back: true, forward: false });
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await shows({ heading: "Plans", forward: true });
    await page.getByRole("button", { name: "Forward", exact: true }).click();
    await shows({ heading: "Projects", rows: ["Plans", "brief.txt", "budget.csv"], forward: false });
  }, 60_000);

  it("filters the folder's rows without asking the service", async () => {
    const before = await listingRequests();
    await page.getByRole("searchbox", { name: "Search this folder" }).fill("b");
    await shows({ rows: ["brief.txt", "budget.csv"], footer: "2 items · 0 selected", filter: "b" });
    await page.keyboard.type("ri");
    await shows({ rows: ["brief.txt"], footer: "1 item · 0 selected", filter: "bri" });
    await shoot("filter");
    await page.keyboard.type("x");
    await shows({ rows: [], filter: "brix" });
    await page.getByRole("heading", { name: "Nothing here matches “brix”" }).waitFor();
    await page.getByRole("button", { name: "Clear search", exact: true }).first().click();
    await shows({ rows: ["Plans", "brief.txt", "budget.csv"], filter: "" });
    expect(await listingRequests()).toBe(before);
  }, 60_000);

  it("shows Recently Deleted, Shared and Buckets as the service holds them", async () => {
    await sidebarEntry("Recently Deleted").click();
    await shows({ heading: "Recently Deleted", path: ["Cloud", "Recently Deleted"], current: "Recently Deleted", back: true, forward: false });
    const trash = await api("GET", "/trash");
    const trashed = [...trash.folders, ...trash.files].map((item: { name: string }) => item.name);
    await shows({ rows: trashed });
    expect(trashed).toEqual(["old notes.txt"]);
    await page.getByText("1 item,").first().waitFor();
    await shoot("trash");

    await sidebarEntry("Shared").click();
    await shows({ heading: "Shared", path: ["Cloud", "Shared"], current: "Shared", rows: [] });
    const { shares } = await api("GET", "/shares");
    expect(shares).toHaveLength(1);
    await page.locator(".shares-view").getByText("readme.txt").first().waitFor();
    await shoot("shared");

    await sidebarEntry("Buckets").click();
    await shows({ heading: "Buckets", path: ["Cloud", "Buckets"], current: "Buckets" });
    const { requests } = await api("GET", "/upload-requests");
    expect(requests.map((request: { title: string }) => request.title)).toEqual(["Holiday photos"]);
    await page.locator(".buckets-view").getByText("Holiday photos").first().waitFor();
    await shoot("buckets");

    // Back through the places in the order they were visited; up from a
    // management view goes to the cloud root.
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await shows({ heading: "Shared", current: "Shared", forward: true });
    await page.locator("main h1").click();
    await page.keyboard.press("Control+ArrowUp");
    await shows({ heading: "All files", current: "All files", forward: false, rows: ["Photos", "Projects", "readme.txt"] });
  }, 60_000);

  it("fits the window from its smallest size up: nothing overlaps and names get the room first", async () => {
    // The page's share of the window at its minimum (the menu bar above it
    // takes the rest), the default size and a large one.
    const dockButton = (name: string) => page.locator("aside.assistant-dock").getByRole("button", { name, exact: true });
    const sizes = [[800, 530], [1100, 690], [1600, 1000]] as const;
    for (const [[width, height], dock] of sizes.flatMap((size) => [[size, "folded"], [size, "open"]] as const)) {
      await page.setViewportSize({ width, height });
      if (dock === "open") await dockButton("Expand").click();
      else if (await dockButton("Collapse").count()) await dockButton("Collapse").click();
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const layout = await page.evaluate(() => {
        const box = (selector: string) => {
          const found = document.querySelector(selector);
          if (found === null) return null;
          const { left, right, top, bottom } = found.getBoundingClientRect();
          return { left, right, top, bottom };
        };
        const cells = [...document.querySelectorAll(".file-table thead th")]
          .map((cell) => cell.getBoundingClientRect().width)
          .filter((cellWidth) => cellWidth > 0);
        const table = document.querySelector(".file-table")?.getBoundingClientRect().width ?? 0;
        return {
          parts: {
            crumbs: box(".toolbar .breadcrumbs"),
            filter: box(".toolbar .filter-field"),
            ask: box(".toolbar .ask-assistant"),
            upload: box(".toolbar .upload-buttons"),
            account: box(".main-window > .account-menu .account-button"),
          },
          cells,
          table,
          dock: box("aside.assistant-dock"),
          list: box(".file-list"),
          overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        };
      });
      await shoot(`layout-${width}x${height}-${dock}`);
      const parts = Object.entries(layout.parts).filter((entry): entry is [string, NonNullable<(typeof entry)[1]>] => entry[1] !== null);
      for (const [index, [name, one]] of parts.entries()) {
        expect(one.right, `${name} at ${width}×${height}, dock ${dock}`).toBeLessThanOrEqual(width + 0.5);
        for (const [otherName, other] of parts.slice(index + 1)) {
          const apart = one.right <= other.left + 0.5 || other.right <= one.left + 0.5 || one.bottom <= other.top + 0.5 || other.bottom <= one.top + 0.5;
          expect(apart, `${name} and ${otherName} overlap at ${width}×${height}, dock ${dock}: ${JSON.stringify([one, other])}`).toBe(true);
        }
      }
      expect(layout.overflow, `the page scrolls sideways at ${width}×${height}, dock ${dock}`).toBeLessThanOrEqual(0);
      // The Name column is the widest, and wide enough for a name (half of
      // a narrow list at least).
      const [name, ...others] = layout.cells;
      expect(name, `Name column at ${width}×${height}, dock ${dock}: ${layout.cells.join(", ")}`).toBeGreaterThanOrEqual(
        Math.max(Math.min(160, layout.table / 2), ...others),
      );
    }
    await dockButton("Collapse").click();
    await page.setViewportSize({ width: 1100, height: 900 });
  }, 60_000);

  it("resizes the sidebar by dragging the splitter, within its limits", async () => {
    const splitter = page.getByRole("separator", { name: "Sidebar width" });
    const sidebarWidth = () => page.locator("#cloud-sidebar").evaluate((element) => element.getBoundingClientRect().width);
    const start = Number(await splitter.getAttribute("aria-valuenow"));
    expect(start).toBe(232);
    expect(Math.round(await sidebarWidth())).toBe(start);

    const box = (await splitter.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 40, y, { steps: 4 });
    await page.mouse.move(x + 80, y, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => splitter.getAttribute("aria-valuenow")).toBe("312");
    expect(Math.round(await sidebarWidth())).toBe(312);
    await shoot("splitter");

    // Far past either edge, the width stops at the limit.
    await page.mouse.move(x + 80, y);
    await page.mouse.down();
    await page.mouse.move(x + 600, y, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => splitter.getAttribute("aria-valuenow")).toBe("360");
    const wide = (await splitter.boundingBox())!;
    await page.mouse.move(wide.x + wide.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(0, y, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => splitter.getAttribute("aria-valuenow")).toBe("200");
    expect(Math.round(await sidebarWidth())).toBe(200);
    // The list still shows the root's rows beside the narrow sidebar.
    await shows({ heading: "All files", rows: ["Photos", "Projects", "readme.txt"] });
  }, 60_000);
});
