// @vitest-environment node
// The sharing views in headless Chromium against the local service: the
// page runs outside the shell with a stand-in bridge, and its service
// requests are forwarded to the service. A file is shared encrypted,
// copied, shown as a QR code and revoked in the Shared view; an upload
// request is created and revoked in the Buckets view.
import type { Page } from "playwright-core";
import type { LocalService } from "../../api/contract/localService.mjs";
import { screenshotFolder } from "../gallery/galleryServer.mjs";
import { browserFound as found, chromiumPath, openServicePage, type ServicePage } from "../gallery/servicePage.mjs";

const browserFound = found();
if (!browserFound) console.warn(`sharing browser test skipped: ${chromiumPath} is not installed`);

const token = "sharing-harness-token";
const seed = {
  accounts: [
    {
      email: "ada@example.com",
      token,
      tree: [
        { folder: "Inbox" },
        {
          folder: "Private",
          privacyLevel: "private",
          children: [{ file: "plan.pdf", content: "plan", wrappedKey: `v1.${"A".repeat(96)}` }],
        },
      ],
    },
  ],
};

interface Seeded {
  id: string;
  ids: Record<string, string>;
}

describe.skipIf(!browserFound)("sharing views in headless Chromium", () => {
  let opened: ServicePage | undefined;
  let service: LocalService;
  let page: Page;
  let account: Seeded;

  const api = async (method: string, path: string) => {
    const response = await service.fetch(`${service.baseUrl}${path}`, {
      method,
      headers: { authorization: `Bearer ${token}` },
    });
    return response.json() as Promise<any>;
  };

  beforeAll(async () => {
    opened = await openServicePage({ pageFile: "sharing.html", seed, profilePrefix: "velun-sharing-profile-" });
    ({ service, page } = opened);
    account = (opened.seeded as { accounts: Seeded[] }).accounts[0]!;
  }, 180_000);

  afterAll(async () => {
    await opened?.close();
  });

  it("shares an encrypted file, copies it, shows its QR code and revokes it", async () => {
    const fileId = account.ids["Private/plan.pdf"]!;
    await page.evaluate(
      ([token, userId, id]) => window.__sharingHarness!.shareForm(token!, userId!, { id: id!, name: "plan.pdf" }),
      [token, account.id, fileId],
    );
    await page.getByRole("button", { name: "Create link" }).click();
    const link = page.getByLabel("Download link");
    await link.waitFor();
    const url = await link.inputValue();
    const fileKey = await page.evaluate(() => window.__sharingHarness!.fileKey);
    expect(url).toMatch(new RegExp(`^https://share\\.velun\\.app/s/[A-Za-z0-9_-]{22}#key=${fileKey}$`));
    await page.getByRole("button", { name: "Copy" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    expect(await page.evaluate(() => window.__sharingHarness!.copied)).toEqual([url]);
    await page.getByRole("button", { name: "Show QR code" }).click();
    const qr = page.getByRole("img", { name: "Download link QR code" });
    await qr.waitFor();
    const box = await qr.boundingBox();
    expect(box!.width).toBeGreaterThan(100);
    await page.screenshot({ path: `${screenshotFolder()}/share-form.png`, fullPage: true });

    await page.evaluate((token) => window.__sharingHarness!.sharesView(token), token);
    const row = page.locator("tr[data-link-id]", { hasText: "plan.pdf" });
    await row.waitFor();
    await page.screenshot({ path: `${screenshotFolder()}/shares-view.png`, fullPage: true });
    await row.focus();
    await page.keyboard.press("Delete");
    await page.getByRole("dialog").getByRole("button", { name: "Yes, revoke" }).click();
    await page.getByText("You have no active links. Share a file from its menu.").waitFor();
    const { shares } = await api("GET", "/shares");
    expect(shares.map((share: { state: string }) => share.state)).toEqual(["revoked"]);
  }, 120_000);

  it("creates an upload request and revokes it", async () => {
    const items = await api("GET", "/items");
    const inbox = items.folders.find((folder: { name: string }) => folder.name === "Inbox");
    await page.evaluate(
      ([token, userId, folder]) => window.__sharingHarness!.bucketForm(token, userId, folder),
      [token, account.id, inbox] as const,
    );
    await page.getByRole("button", { name: "Create bucket" }).click();
    const link = page.getByLabel("File upload link");
    await link.waitFor();
    expect(await link.inputValue()).toMatch(/^https:\/\/share\.velun\.app\/u\/[A-Za-z0-9_-]{22}$/);

    await page.evaluate((token) => window.__sharingHarness!.bucketsView(token), token);
    const row = page.locator("tr[data-link-id]", { hasText: "Inbox" });
    await row.waitFor();
    expect(await row.locator(".bucket-path").textContent()).toBe("Velun › Inbox");
    await row.getByRole("button", { name: "Revoke" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Yes, revoke" }).click();
    await page.getByText("You have no active buckets. Choose a Standard folder and click Collect files.").waitFor();
    const { requests } = await api("GET", "/upload-requests");
    expect(requests.map((request: { state: string }) => request.state)).toEqual(["revoked"]);
  }, 120_000);
});
