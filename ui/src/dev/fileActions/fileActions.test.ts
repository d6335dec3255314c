// @vitest-environment node
// The main window's file actions in headless Chromium against the local
// service: the page runs outside the shell with a stand-in bridge, its file
// dialog and the shell's file chooser answer what the test queues, its
// service requests are forwarded to the service, and its transfer commands
// are answered by a stand-in of the native side that moves the bytes of
// real local files to and from the service's object storage. A folder is
// created, two files uploaded, a file renamed, moved, moved to Recently
// Deleted and brought back with Ctrl+Z, restored from Recently Deleted, a
// file downloaded and opened, given a newer version whose first one is then
// restored from the history, and the trash emptied after the service
// changed it. Every step is checked at the service.
import type { Page } from "playwright-core";
import type { LocalService } from "../../api/contract/localService.mjs";
import { freshFolder, removeFolder } from "../gallery/galleryServer.mjs";
import { browserFound as found, chromiumPath, openServicePage, type ServicePage } from "../gallery/servicePage.mjs";
import { installNativeTransfers, sha256, type NativeTransfers } from "./nativeTransfers.mjs";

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

// A file at the service (as its control port shows it) with its current version.
interface StoredFile {
  id: string;
  name: string;
  currentVersionId: string;
  current: { id: string; number: number; status: string };
}

const memoBytes = "memo: the first uploaded file\n";
const notesBytes = "notes: the second uploaded file\n";
const notesNewerBytes = "notes, its newer version, a little longer\n";

describe.skipIf(!browserFound)("main window file actions in headless Chromium", () => {
  let opened: ServicePage | undefined;
  let service: LocalService;
  let page: Page;
  let account: Seeded;
  let native: NativeTransfers;
  let computer = "";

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
  const pickNext = (paths: string[]) => page.evaluate((given) => window.__fileActionsHarness!.picks.push(given), paths);
  // Waits at the service for a file whose fields and current version's fields match.
  const storedFile = async (match: object, current: object = {}) =>
    ((await service.control("POST", "/wait-files", { match, current })) as StoredFile[])[0]!;
  // The SHA-256 of the object stored for a content id.
  const storedSha = async (contentId: string) => {
    const { objects } = (await service.control("GET", "/state")) as { objects: { key: string; sha256: string }[] };
    return objects.find((object) => object.key.endsWith(contentId))?.sha256;
  };
  const until = async (check: () => Promise<boolean>) => {
    for (let tries = 0; tries < 100 && !(await check()); tries += 1) await new Promise((done) => setTimeout(done, 100));
    expect(await check()).toBe(true);
  };

  beforeAll(async () => {
    opened = await openServicePage({ pageFile: "fileactions.html", seed, profilePrefix: "velun-file-actions-profile-" });
    ({ service, page } = opened);
    account = (opened.seeded as { accounts: Seeded[] }).accounts[0]!;
    computer = freshFolder("velun-file-actions-computer-");
    native = await installNativeTransfers(page, service, computer);
    await page.evaluate(([token, id]) => window.__fileActionsHarness!.start(token!, { id: id!, email: "ada@example.com" }), [token, account.id]);
    await row("a.txt").waitFor();
  }, 180_000);

  afterAll(async () => {
    await opened?.close();
    removeFolder(computer);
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

  it("uploads two files chosen in the shell's file chooser", async () => {
    const memo = await native.putFile("memo.txt", memoBytes);
    const notes = await native.putFile("notes.txt", notesBytes);
    await pickNext([memo, notes]);
    await page.getByRole("button", { name: "Upload", exact: true }).first().click();

    const storedMemo = await storedFile({ name: "memo.txt", folderId: null, deleted: false }, { status: "ready" });
    const storedNotes = await storedFile({ name: "notes.txt", folderId: null, deleted: false }, { status: "ready" });
    expect(await storedSha(storedMemo.current.id)).toBe(sha256(memoBytes));
    expect(await storedSha(storedNotes.current.id)).toBe(sha256(notesBytes));
    await row("memo.txt").waitFor();
    await row("notes.txt").waitFor();
    const chooser = await page.evaluate(() => window.__fileActionsHarness!.chooser);
    expect(chooser).toEqual([expect.objectContaining({ multiple: true, directory: false, answer: [memo, notes] })]);
    // Both uploads ended: nothing is left in the journal, no work is held.
    await until(async () => native.journalRecords(account.id).length === 0 && native.work.size === 0);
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

  it("downloads a file and opens it, uploads a newer version and restores the first from the history", async () => {
    const first = await storedFile({ name: "notes.txt", deleted: false }, { number: 1, status: "ready" });
    await row("notes.txt").click();
    await page.keyboard.press("Control+o");
    await until(async () => native.opened.length > 0);
    const downloaded = `${native.downloads}/notes.txt`;
    expect(native.opened).toEqual([{ command: "download_open", path: downloaded }]);
    expect(await native.readText(downloaded)).toBe(notesBytes);

    await pickNext([await native.putFile("notes newer.txt", notesNewerBytes)]);
    await answerNext({});
    await row("notes.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: /^Upload newer version/ }).click();
    await answerDialog("Upload newer version…");
    const newer = await storedFile({ id: first.id }, { number: 2, status: "ready" });
    expect(await storedSha(newer.current.id)).toBe(sha256(notesNewerBytes));
    const chooser = await page.evaluate(() => window.__fileActionsHarness!.chooser);
    expect(chooser.at(-1)).toEqual(expect.objectContaining({ multiple: false, directory: false }));
    await until(async () => (await row("notes.txt").textContent())?.includes("v2") ?? false);

    await row("notes.txt").click({ button: "right" });
    await page.getByRole("menuitem", { name: /^Version history/ }).click();
    const version = page.locator(`.version-row[data-version-id="${first.current.id}"]`);
    await version.getByRole("button", { name: "Restore as new version" }).click();
    await version.getByRole("button", { name: "Confirm" }).click();
    await page.getByText("The content has been restored as a new version.").waitFor();
    const restored = await storedFile({ id: first.id }, { number: 3, status: "ready" });
    expect(await storedSha(restored.current.id)).toBe(sha256(notesBytes));
    const { versions } = (await service.control("GET", "/state")) as { versions: { fileId: string; status: string }[] };
    expect(versions.filter((v) => v.fileId === first.id && v.status === "ready")).toHaveLength(3);
    // The staged copy of the first version is gone, and so are the journal records.
    await until(async () => (await native.stagedFiles()).length === 0);
    await until(async () => native.journalRecords(account.id).length === 0 && native.work.size === 0);
    await page.locator(".version-history").getByRole("button", { name: "Done" }).click();
    await until(async () => (await page.locator(".version-history").count()) === 0);
  }, 120_000);

  it("restores from Recently Deleted, and empties it after the service changed it", async () => {
    await row("b.txt").click();
    await page.keyboard.press("Delete");
    await until(async () => !(await names()).includes("b.txt"));
    await page.getByRole("button", { name: "Recently Deleted" }).first().click();
    // The row's own Restore, with no row selected.
    await row("b.txt").getByRole("button", { name: "Restore" }).click();
    await page.getByText("Restored “b.txt”.").last().waitFor();
    await until(async () => (await names()).includes("b.txt"));

    await api("DELETE", `/files/${account.ids["c.txt"]}`);
    // The finished transfers still fill the tray, which lifts the status bar:
    // the folded assistant's prompt must not cover its Refresh button.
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
