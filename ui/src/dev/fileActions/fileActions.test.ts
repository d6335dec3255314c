// @vitest-environment node
// The main window's file actions in headless Chromium against the local
// service: the page runs outside the shell with a stand-in bridge, its file
// dialog answers what the test queues, and its service requests are
// forwarded to the service. A folder is created, a file renamed, moved,
// moved to Recently Deleted and brought back with Ctrl+Z, restored from
// Recently Deleted, and the trash emptied after the service changed it.
import type { Page } from "playwright-core";
import type { LocalService } from "../../api/contract/localService.mjs";
import { browserFound as found, chromiumPath, openServicePage, type ServicePage } from "../gallery/servicePage.mjs";

const browserFound = found();
if (!browserFound) console.warn(`file actions browser test skipped: ${chromiumPath} is not installed`);

const token = "file-actions-harness-token";
const seed = {
  accounts: [
    {
      email: "ada@example.com",
      token,
      tree: [{ folder: "Docs" }, { file: "a.txt", content: "alpha" }, { file: "b.txt", content: "bravo" }, { file: "c.txt", content: "charlie" }],
    },
  ],
};

interface Seeded {
  id: string;
  ids: Record<string, string>;
}

describe.skipIf(!browserFound)("main window file actions in headless Chromium", () => {
  let opened: ServicePage | undefined;
  let service: LocalService;
  let page: Page;
  let account: Seeded;

  const api = async (method: string, path: string) => {
    const response = await service.fetch(`${service.baseUrl}${path}`, { method, headers: { authorization: `Bearer ${token}` } });
    return response.status === 204 ? null : (response.json() as Promise<any>);
  };
  const names = async (path = "/items") => {
    const listing = await api("GET", path);
    return [...listing.folders, ...listing.files].map((item: { name: string }) => item.name).sort();
  };
  const row = (name: string) => page.locator("tbody tr", { hasText: name });
  const answerNext = (answer: object) => page.evaluate((given) => window.__fileActionsHarness!.answers.push(given), answer);
  const answerDialog = async (title: string) => page.getByRole("dialog", { name: title }).getByRole("button", { name: "Answer" }).click();
  const until = async (check: () => Promise<boolean>) => {
    for (let tries = 0; tries < 100 && !(await check()); tries += 1) await new Promise((done) => setTimeout(done, 100));
    expect(await check()).toBe(true);
  };

  beforeAll(async () => {
    opened = await openServicePage({ pageFile: "fileactions.html", seed, profilePrefix: "velun-file-actions-profile-" });
    ({ service, page } = opened);
    account = (opened.seeded as { accounts: Seeded[] }).accounts[0]!;
    await page.evaluate(([token, id]) => window.__fileActionsHarness!.start(token!, { id: id!, email: "ada@example.com" }), [token, account.id]);
    await row("a.txt").waitFor();
  }, 180_000);

  afterAll(async () => {
    await opened?.close();
  });

  it("creates a folder, renames and moves a file", async () => {
    await answerNext({ value: "Plans" });
    await page.getByRole("button", { name: "New folder" }).first().click();
    await answerDialog("New folder");
    await row("Plans").waitFor();
    await until(async () => (await names()).includes("Plans"));

    await row("a.txt").click();
    await answerNext({ value: "a2.txt" });
    await page.keyboard.press("F2");
    await answerDialog("Rename");
    await row("a2.txt").waitFor();

    const plans = (await api("GET", "/items")).folders.find((folder: { name: string }) => folder.name === "Plans");
    await row("a2.txt").click();
    await answerNext({ folderId: plans.id, folderName: "Plans" });
    await page.keyboard.press("Control+Shift+M");
    await answerDialog("Move to…");
    await page.getByText("Moved “a2.txt” to “Plans”.").waitFor();
    await until(async () => (await row("a2.txt").count()) === 0);
    expect(await names(`/items?folderId=${plans.id}`)).toEqual(["a2.txt"]);
  }, 120_000);

  it("moves a file to Recently Deleted and brings it back with Ctrl+Z", async () => {
    await row("b.txt").click();
    await page.keyboard.press("Delete");
    await page.getByText("Moved “b.txt” to Recently Deleted.").waitFor();
    await until(async () => !(await names()).includes("b.txt"));
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+z");
    await page.getByText("Restored “b.txt”.").waitFor();
    await until(async () => (await names()).includes("b.txt"));
    await row("b.txt").waitFor();
  }, 120_000);

  it("restores from Recently Deleted, and empties it after the service changed it", async () => {
    await row("b.txt").click();
    await page.keyboard.press("Delete");
    await until(async () => !(await names()).includes("b.txt"));
    await page.getByRole("button", { name: "Recently Deleted" }).first().click();
    await row("b.txt").click();
    await page.getByRole("button", { name: "Restore" }).first().click();
    await page.getByText("Restored “b.txt”.").last().waitFor();
    await until(async () => (await names()).includes("b.txt"));

    await api("DELETE", `/files/${account.ids["c.txt"]}`);
    await page.getByRole("button", { name: "Refresh list" }).click();
    await row("c.txt").waitFor();
    await api("DELETE", `/files/${account.ids["b.txt"]}`);
    await page.getByRole("button", { name: "Delete everything permanently" }).click();
    await until(async () => (await names("/trash")).length === 0);
    const questions: string[] = await page.evaluate(() => window.__fileActionsHarness!.questions);
    expect(questions).toHaveLength(2);
    expect(questions[0]).toMatch(/^Permanently delete everything in Recently Deleted\? 1 item,/);
    expect(questions[1]).toMatch(
      /^Recently Deleted has changed in the meantime\. Review it and confirm again\.\n\nPermanently delete everything in Recently Deleted\? 2 items,/,
    );
  }, 120_000);
});
