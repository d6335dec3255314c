// @vitest-environment node
// The settings in headless Chromium against the local service, signed in
// through the sign-in harness (its stand-in bridge keeps the token in the
// page's storage; service requests are forwarded to the service): enables
// the e-mail inbox (its folder appears and the window reloads the account),
// saves senders, copies the address, disables and enables it again, and
// revokes a connected AI app.
import type { Page } from "playwright-core";
import type { LocalService } from "../../api/contract/localService.mjs";
import { screenshotFolder } from "../gallery/galleryServer.mjs";
import { browserFound as found, chromiumPath, openServicePage, type ServicePage } from "../gallery/servicePage.mjs";

const browserFound = found();
if (!browserFound) console.warn(`settings browser test skipped: ${chromiumPath} is not installed`);

const email = "ada@example.com";
const token = "settings-browser-token";
const seed = {
  accounts: [
    {
      email,
      token,
      aiConnections: [
        { clientName: "Sorter", redirectHost: "sorter.example", scopes: ["files:read", "files:write"] },
        { clientName: "Reader", redirectHost: "reader.example", scopes: ["files:read"] },
      ],
    },
  ],
};

interface CloudState {
  folders: { name: string; parentId: string | null; deleted: boolean }[];
}

describe.skipIf(!browserFound)("settings in headless Chromium", () => {
  let opened: ServicePage | undefined;
  let service: LocalService;
  let page: Page;

  beforeAll(async () => {
    // Signed in already: the harness bridge reads the token from its storage.
    opened = await openServicePage({
      pageFile: "signin.html",
      seed,
      profilePrefix: "velun-settings-profile-",
      storage: { "harness.sessionToken": token },
    });
    service = opened.service;
    page = opened.page;
    await page.getByRole("button", { name: "Account menu", exact: true }).waitFor();
  }, 180_000);

  afterAll(async () => {
    await opened?.close();
  });

  const meRequests = async () => ((await service.control("GET", "/requests?path=/me")) as unknown[]).length;

  it("manages the inbox and revokes an AI app", async () => {
    await page.getByRole("button", { name: "Account menu", exact: true }).click();
    await page.getByRole("menuitem", { name: "General", exact: true }).click();
    const general = page.getByRole("dialog", { name: "General" });
    await general.getByText("Sorter", { exact: true }).waitFor();
    await page.screenshot({ path: `${screenshotFolder()}/settings-general.png`, fullPage: true });

    await general.getByRole("button", { name: "Email inbox…" }).click();
    const inbox = page.getByRole("dialog", { name: "Inbox" });
    await inbox.getByText("Your inbox has not been enabled yet.").waitFor();
    const before = await meRequests();
    await inbox.getByRole("button", { name: "Enable inbox" }).click();
    await inbox.getByText("Inbox is enabled.").waitFor();
    await inbox.getByText("Inbox settings have been saved.").waitFor();
    const state = (await service.control("GET", "/state")) as CloudState;
    expect(state.folders.filter((f) => f.name === "Skrzynka" && f.parentId === null && !f.deleted)).toHaveLength(1);
    await expect.poll(meRequests).toBeGreaterThan(before);

    const senders = inbox.getByLabel("Approved senders");
    await senders.fill("A@x.pl, a@x.pl; b@y.pl");
    await inbox.getByRole("button", { name: "Save senders" }).click();
    await expect.poll(() => senders.inputValue()).toBe("a@x.pl\nb@y.pl");

    await inbox.getByRole("button", { name: "Copy", exact: true }).click();
    await inbox.getByRole("button", { name: "Copied", exact: true }).waitFor();
    await page.screenshot({ path: `${screenshotFolder()}/settings-inbox.png`, fullPage: true });

    await inbox.getByRole("button", { name: "Disable inbox" }).click();
    await inbox.getByRole("group", { name: "Confirm change" }).getByRole("button", { name: "Confirm change" }).click();
    await inbox.getByText("Inbox is disabled. The address and received files are kept.").waitFor();
    await inbox.getByRole("button", { name: "Enable inbox" }).click();
    await inbox.getByText("Inbox is enabled.").waitFor();
    await inbox.getByRole("button", { name: "Done" }).click();

    const apps = page.getByRole("dialog", { name: "General" }).locator(".ai-connection");
    await expect.poll(() => apps.count()).toBe(2);
    await apps.filter({ hasText: "Sorter" }).getByRole("button", { name: "Revoke access" }).click();
    await expect.poll(() => apps.count()).toBe(1);
    expect(await apps.first().textContent()).toContain("Reader");
  }, 120_000);
});
