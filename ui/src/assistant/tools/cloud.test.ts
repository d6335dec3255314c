import { describe, expect, it, vi } from "vitest";
import { ApiError, MessageError } from "../../api/errors";
import { ConcurrencyLimiter } from "../../transfers/limiter";
import type { InboxEntry, RefEntry } from "../storage/journals";
import type { Decision, PreparedItem } from "../loop/plan";
import { wiredRuntime } from "../controller/testing/harness";
import type { JournalOf } from "./cloud";
import { ToolRuntime } from "./runtime";
import { FakeAccount, FakeTransfers } from "./testing/fakeCloud";
import { FakeNative } from "./testing/fakeNative";

class MemoryJournal<Entry extends { id: string }> implements JournalOf<Entry> {
  entries: Entry[] = [];
  private next = 0;
  constructor(private readonly prefix: string) {}
  list() {
    return [...this.entries];
  }
  record(entry: Omit<Entry, "id">) {
    const id = `${this.prefix}:${++this.next}`;
    this.entries.push({ id, ...entry } as Entry);
    return id;
  }
  remove(id: string) {
    this.entries = this.entries.filter((entry) => entry.id !== id);
  }
}

function setUp() {
  const native = new FakeNative();
  const account = new FakeAccount();
  const shares = new MemoryJournal<RefEntry>("share");
  const inbox = new MemoryJournal<InboxEntry>("inbox");
  const keys: string[] = [];
  const revokedSessions: string[] = [];
  const helpEpoch = { current: "e1" };
  const helpOpened: string[] = [];
  const runtime = new ToolRuntime({
    native: native.call,
    api: account,
    transfers: new FakeTransfers(account),
    userId: "u",
    privacyOf: async () => "standard",
    cloud: {
      api: account,
      shares,
      uploadRequests: new MemoryJournal<RefEntry>("upload-request"),
      inbox,
      ensureEncryptionKey: async () => void keys.push("ensured"),
      sha256Hex: async (text) => `hash-of-${text}`.padEnd(64, "0").slice(0, 64),
      createShare: async (request) => ({
        publicRef: "ref-new",
        expiresAt: "2027-01-01T00:00:00Z",
        url: `https://velun.example/s/x#key=SECRET-${request.fileId}`,
      }),
      createBucket: async () => ({ publicRef: "bucket-new", expiresAt: "2027-01-01T00:00:00Z", url: "https://velun.example/u/y" }),
      help: {
        epoch: async () => helpEpoch.current,
        open: async (topic, epoch) => {
          if (epoch !== helpEpoch.current) throw new ApiError(0, "account_unavailable");
          helpOpened.push(topic);
        },
      },
      revokeSession: async (id) => {
        revokedSessions.push(id);
        return { revoked: id, current: false };
      },
    },
  });
  return { native, account, shares, inbox, keys, runtime, revokedSessions, helpEpoch, helpOpened };
}

const signal = () => new AbortController().signal;
const context = () => ({ operationId: "op", uploadQueue: new ConcurrencyLimiter(6), waitingForUpload: () => {}, progressed: () => {}, journal: () => {} });
const approve = (item: PreparedItem): Decision => ({ selected: [item.action.id], trashOriginals: false, secondConfirmed: [] });
const call = (name: string, input: Record<string, unknown>) => ({ id: `call-${name}`, name, input });
const codeOf = (promise: Promise<unknown>) =>
  promise.then(
    () => "resolved",
    (error: unknown) => (typeof error === "string" ? error : (error as { code: string }).code),
  );

describe("cloud folders", () => {
  it("names a new folder Photos (3) when Photos and Photos (2) exist", async () => {
    const { account, runtime } = setUp();
    account.addFolder("Photos");
    account.addFolder("Photos (2)");
    const item = await runtime.prepare(call("create_folder", { location: "cloud", parent: "", name: "Photos", privacyLevel: null }), signal());
    const result = await runtime.execute(item, signal(), approve(item), context());
    expect(result.value).toMatchObject({ name: "Photos (3)", privacyLevel: "standard" });
  });

  it("refuses a level weaker than the parent's before any card, and makes sure of the key for a private folder", async () => {
    const { account, keys, runtime } = setUp();
    account.addFolder("Secret", null, "private");
    const weaker = call("create_folder", { location: "cloud", parent: "Secret", name: "x", privacyLevel: "standard" });
    expect(await codeOf(runtime.prepare(weaker, signal()))).toBe("privacy_level_downgrade");
    const inherited = await runtime.prepare(call("create_folder", { location: "cloud", parent: "Secret/New", name: "x", privacyLevel: null }), signal());
    const result = await runtime.execute(inherited, signal(), approve(inherited), context());
    expect(keys).toEqual(["ensured"]);
    expect(result.value).toMatchObject({ name: "x", privacyLevel: "private", createdFolders: [{ name: "New" }] });
  });

  it("refuses when the parent changed after the card", async () => {
    const { account, runtime } = setUp();
    const parent = account.addFolder("Docs");
    const item = await runtime.prepare(call("create_folder", { location: "cloud", parent: "Docs", name: "x", privacyLevel: null }), signal());
    account.folders.get(parent.id)!.name = "Documents";
    expect(await codeOf(runtime.execute(item, signal(), approve(item), context()))).toBe("assistant_file_changed");
  });
});

describe("moving cloud items", () => {
  it("makes a missing destination folder at execution, and refuses one that appeared since under its name", async () => {
    const { account, runtime } = setUp();
    const docs = account.addFolder("Docs");
    const first = account.addFile("a.txt");
    const second = account.addFile("b.txt");
    const move = (file: { id: string }) => runtime.prepare(call("move_cloud", { itemId: file.id, kind: "file", folderId: "Docs/New" }), signal());
    const made = await move(first);
    const foreign = await move(second);
    expect((await runtime.execute(made, signal(), approve(made), context())).value).toMatchObject({ moved: first.id });
    const created = [...account.folders.values()].find((folder) => folder.name === "New")!;
    expect(created.parentId).toBe(docs.id);
    expect(account.files.get(first.id)!.folderId).toBe(created.id);
    // A folder this runtime made for the first move is the one the second was shown.
    expect((await runtime.execute(foreign, signal(), approve(foreign), context())).value).toMatchObject({ folderId: created.id });

    const third = account.addFile("c.txt");
    const later = await runtime.prepare(call("move_cloud", { itemId: third.id, kind: "file", folderId: "Docs/Other" }), signal());
    account.addFolder("Other", docs.id);
    expect(await codeOf(runtime.execute(later, signal(), approve(later), context()))).toBe("assistant_file_changed");
    expect(account.files.get(third.id)!.folderId).toBeNull();
  });
});

describe("renaming cloud items", () => {
  const renameAll = (item: PreparedItem): Decision => ({ ...approve(item), selected: [item.action.id, ...item.renames!.map((row) => row.id)] });

  it("plans free names among siblings and earlier rows, and moves on when the name was taken since", async () => {
    const { account, runtime } = setUp();
    const a = account.addFile("a.txt");
    const b = account.addFile("b.txt");
    account.addFile("report.txt");
    const item = await runtime.prepare(
      call("rename_cloud", {
        items: [
          { id: a.id, kind: "file", newName: "report.txt" },
          { id: b.id, kind: "file", newName: "report.txt" },
          { id: a.id, kind: "file", newName: "x.txt" },
        ],
      }),
      signal(),
    );
    expect(item.renames!.map((row) => row.error ?? row.name)).toEqual(["report (2).txt", "report (3).txt", "assistant_rename_duplicate"]);
    account.addFile("report (3).txt");
    const result = await runtime.execute(item, signal(), renameAll(item), context());
    const rows = (result.value as { renamed: { name: string; conflict?: boolean }[] }).renamed;
    expect(rows.slice(0, 2).map((row) => row.name)).toEqual(["report (2).txt", "report (4).txt"]);
    expect(result.isError).toBe(true);
  });

  it("lists the cloud once per round for renames, and not again for later calls", async () => {
    const { account, runtime } = setUp();
    const folder = account.addFolder("Deep");
    const a = account.addFile("a.txt", folder.id);
    const b = account.addFile("b.txt", folder.id);
    const listed = vi.spyOn(account, "items");
    await runtime.prepare(call("rename_cloud", { items: [{ id: a.id, kind: "file", newName: "c.txt" }] }), signal());
    const afterFirst = listed.mock.calls.length;
    await runtime.prepare(call("rename_cloud", { items: [{ id: b.id, kind: "file", newName: "d.txt" }] }), signal());
    expect(listed.mock.calls.length - afterFirst).toBe(1);
    runtime.beginTurn();
    const missing = await runtime.prepare(call("rename_cloud", { items: [{ id: "00000000-0000-4000-8000-999999999999", kind: "file", newName: "x.txt" }] }), signal());
    expect(missing.renames![0]!.error).toBe("not_found");
  });

  it("asks once before renaming protected items, and refuses an item renamed since", async () => {
    const { account, runtime } = setUp();
    const a = account.addFile("a.txt");
    const b = account.addFile("b.txt");
    account.files.get(a.id)!.file = { ...account.files.get(a.id)!.file, protected: true } as typeof a;
    account.files.get(b.id)!.file = { ...account.files.get(b.id)!.file, protected: true } as typeof b;
    const item = await runtime.prepare(
      call("rename_cloud", { items: [{ id: a.id, kind: "file", newName: "c.txt" }, { id: b.id, kind: "file", newName: "d.txt" }] }),
      signal(),
    );
    expect(item.protected).toBe(true);
    account.files.get(b.id)!.file.name = "elsewhere.txt";
    const result = await runtime.execute(item, signal(), renameAll(item), context());
    expect(account.confirmations).toBe(1);
    expect((result.value as { renamed: { error?: string }[] }).renamed.map((row) => row.error)).toEqual([undefined, "assistant_file_changed"]);
    account.refuseConfirmation = true;
    expect(await codeOf(runtime.execute(item, signal(), renameAll(item), context()))).toBe("confirmation_cancelled");
  });
});

describe("trashing cloud items", () => {
  it("refuses a folder holding a protected copy with the files and reasons, and trashes an unrelated file", async () => {
    const { native, account, runtime } = setUp();
    const folder = account.addFolder("Backup");
    const kept = account.addFile("tax.pdf", folder.id);
    const other = account.addFile("notes.txt");
    native.protectedCopies = [{ fileId: kept.id, path: "/home/u/tax.pdf", name: "tax.pdf", reason: "trash" }];
    const refusal = await runtime.prepare(call("trash_cloud", { itemId: folder.id, kind: "folder" }), signal()).catch((error: unknown) => error);
    expect(refusal).toBeInstanceOf(MessageError);
    expect((refusal as MessageError).translate()).toContain("tax.pdf: original in Trash");
    const item = await runtime.prepare(call("trash_cloud", { itemId: other.id, kind: "file" }), signal());
    const result = await runtime.execute(item, signal(), approve(item), context());
    expect(result.value).toMatchObject({ trashed: other.id, retentionDays: 30 });
    expect(account.deleted).toEqual([other.id]);
  });

  it("refuses a file renamed after the card", async () => {
    const { account, runtime } = setUp();
    const file = account.addFile("a.txt");
    const item = await runtime.prepare(call("trash_cloud", { itemId: file.id, kind: "file" }), signal());
    account.files.get(file.id)!.file.name = "b.txt";
    expect(await codeOf(runtime.execute(item, signal(), approve(item), context()))).toBe("assistant_file_changed");
    expect(account.deleted).toEqual([]);
  });
});

describe("account actions", () => {
  const session = (id: string, current: boolean) => ({
    id: id.padEnd(32, "0"),
    deviceName: `Device ${id}`,
    createdAt: 1,
    lastUsedAt: 2,
    current,
    pendingMfa: false,
  });

  it("refuses to sign out other sessions when a session appeared after the card", async () => {
    const { account, runtime } = setUp();
    account.sessions = [session("a", true), session("b", false)];
    const item = await runtime.prepare(call("revoke_other_sessions", {}), signal());
    account.sessions.push(session("c", false));
    expect(await codeOf(runtime.execute(item, signal(), approve(item), context()))).toBe("assistant_file_changed");
    expect(account.othersRevoked).toBe(0);
    const fresh = await runtime.prepare(call("revoke_other_sessions", {}), signal());
    expect((await runtime.execute(fresh, signal(), approve(fresh), context())).value).toEqual({
      revoked: 2,
      currentSessionPreserved: true,
      reversible: false,
    });
  });

  it("reports unchanged senders without a journal entry, and journals and undoes a change", async () => {
    const { account, inbox, runtime } = setUp();
    await account.createInbox();
    const same = await runtime.prepare(call("set_inbox_senders", { allowedSenders: ["me@example.com"] }), signal());
    expect((await runtime.execute(same, signal(), approve(same), context())).value).toMatchObject({ changed: false });
    expect(inbox.entries).toEqual([]);

    const widen = await runtime.prepare(call("set_inbox_senders", { allowedSenders: ["me@example.com", "b@example.com"] }), signal());
    const result = await runtime.execute(widen, signal(), approve(widen), context());
    expect(result.value).toMatchObject({ changed: true });
    expect(JSON.stringify(result.value)).not.toContain("drop-1");
    expect(inbox.entries).toHaveLength(1);
    await runtime.undoInbox(result.journalId!);
    expect(account.inbox!.allowedSenders).toEqual(["me@example.com"]);
    expect(inbox.entries).toEqual([]);
  });

  it("reads the inbox without its message list, and says when there is none", async () => {
    const { account, runtime } = setUp();
    expect(await runtime.read(call("get_inbox", {}), signal())).toEqual({ exists: false });
    await account.createInbox();
    expect(await runtime.read(call("get_inbox", {}), signal())).toEqual({
      address: "drop-1@in.example.com",
      enabled: false,
      folderId: null,
      allowedSenders: ["me@example.com"],
    });
  });

  it("lists a file's versions without their content hashes, and refuses a deleted file", async () => {
    const { account, runtime } = setUp();
    const file = account.addFile("a.txt");
    const page = (await runtime.read(call("list_versions", { fileId: file.id, cursor: null, includeDeleted: false }), signal())) as {
      versions: object[];
    };
    expect(page.versions[0]).toMatchObject({ number: 1, current: true });
    expect(page.versions[0]).not.toHaveProperty("sha256");
    account.files.get(file.id)!.deleted = true;
    expect(await codeOf(runtime.read(call("list_versions", { fileId: file.id, cursor: null, includeDeleted: false }), signal()))).toBe("not_found");
  });

  it("downloads a past version beside the current file's name, only while its record is unchanged", async () => {
    const { account, native, keys, runtime } = setUp();
    native.add("/home/u", { kind: "folder" });
    const file = account.addFile("plan.txt");
    account.version(file.id, 1);
    const second = account.version(file.id, 2, { privacyLevel: "private" });
    account.version(file.id, 3, { status: "pending" });
    const input = (versionId: string) => call("download_version", { fileId: file.id, versionId, destinationPath: "/home/u" });
    expect(await codeOf(runtime.prepare(input(`v3-${file.id}`), signal()))).toBe("version_conflict");
    const item = await runtime.prepare(input(second.id), signal());
    expect(item.label).toBe("plan (version 2).txt");
    const result = await runtime.execute(item, signal(), approve(item), context());
    expect(keys).toEqual(["ensured"]);
    expect(result.value).toMatchObject({ downloaded: "plan (version 2).txt", versionId: second.id, targets: [{ path: "/home/u/plan (version 2).txt" }] });

    const later = await runtime.prepare(input(second.id), signal());
    account.versions.get(file.id)![1]!.note = "edited";
    expect(await codeOf(runtime.execute(later, signal(), approve(later), context()))).toBe("assistant_file_changed");
  });

  it("uploads a newer version from an unchanged local file and records the copy; restores a version", async () => {
    const { account, native, runtime, keys } = setUp();
    native.add("/home/u", { kind: "folder" });
    native.add("/home/u/plan.txt");
    const file = account.addFile("plan.txt");
    const first = account.version(file.id, 1, { current: true });
    const old = account.version(file.id, 2);
    Object.assign(account.files.get(file.id)!.file, { currentVersionId: first.id, currentVersionNumber: 1, privacyLevel: "standard" });
    const upload = await runtime.prepare(call("upload_version", { fileId: file.id, sourcePath: "/home/u/plan.txt" }), signal());
    native.touch("/home/u/plan.txt");
    expect(await codeOf(runtime.execute(upload, signal(), approve(upload), context()))).toBe("assistant_file_changed");
    const again = await runtime.prepare(call("upload_version", { fileId: file.id, sourcePath: "/home/u/plan.txt" }), signal());
    const uploaded = await runtime.execute(again, signal(), approve(again), context());
    expect(uploaded.value).toMatchObject({ fileId: file.id, reversible: false, originalsKept: true });
    expect(native.tracked.has("/home/u/plan.txt")).toBe(true);
    expect(runtime.copies.has("/home/u/plan.txt")).toBe(true);

    const restore = await runtime.prepare(call("restore_version", { fileId: file.id, versionId: old.id }), signal());
    await runtime.execute(restore, signal(), approve(restore), context());
    expect(keys).toEqual([]);
    account.versions.get(file.id)![0]!.deletedAt = "2026-02-01T00:00:00Z";
    expect(await codeOf(runtime.prepare(call("restore_version", { fileId: file.id, versionId: old.id }), signal()))).toBe("version_conflict");
  });

  it("refuses to enable an inbox whose folder is private", async () => {
    const { account, runtime } = setUp();
    await account.createInbox();
    const secret = account.addFolder("Inbox", null, "private");
    account.inbox = { ...account.inbox!, folderId: secret.id };
    const refusal = await runtime.prepare(call("set_inbox_enabled", { enabled: true }), signal()).catch((error: unknown) => error);
    expect((refusal as MessageError).translate()).toMatch(/^The inbox requires a Standard folder/);
  });

  it("counts a share the service already forgot as undone", async () => {
    const { account, shares, runtime } = setUp();
    const id = shares.record({ publicRef: "ref-1", name: "a.pdf", createdAt: 1 });
    account.forgottenShares.add("ref-1");
    await runtime.undoShare(id);
    expect(shares.entries).toEqual([]);
    expect(await codeOf(runtime.undoShare(id))).toBe("assistant_undo_order");
  });

  it("tightens a folder only to a stricter level, after making sure of the key", async () => {
    const { account, keys, runtime } = setUp();
    const folder = account.addFolder("Tax");
    const same = call("tighten_folder_privacy", { folderId: folder.id, privacyLevel: "standard" });
    expect(await codeOf(runtime.prepare(same, signal()))).toBe("privacy_level_downgrade");
    const item = await runtime.prepare(call("tighten_folder_privacy", { folderId: folder.id, privacyLevel: "vault" }), signal());
    const result = await runtime.execute(item, signal(), approve(item), context());
    expect(keys).toEqual(["ensured"]);
    expect(result.value).toMatchObject({ privacyLevel: "vault", reversible: false, existingFilesReencrypted: false });
    expect(account.privacyUpdates).toEqual([{ privacyLevel: "vault", tightenOnly: true }]);
  });

  it("revokes a session still as the card showed it", async () => {
    const { account, runtime, revokedSessions } = setUp();
    account.sessions = [session("a", true), session("b", false)];
    const current = await runtime.prepare(call("revoke_session", { id: session("a", true).id }), signal());
    expect(current.destination).toMatch(/^This app will sign out/);
    const other = await runtime.prepare(call("revoke_session", { id: session("b", false).id }), signal());
    account.sessions[1]!.deviceName = "Renamed";
    expect(await codeOf(runtime.execute(other, signal(), approve(other), context()))).toBe("assistant_file_changed");
    account.sessions[1]!.deviceName = "Device b";
    expect((await runtime.execute(other, signal(), approve(other), context())).value).toMatchObject({ reversible: false });
    expect(revokedSessions).toEqual([session("b", false).id]);
  });

  it("finds a share on a later page, revokes it and forgets its journal entry", async () => {
    const { account, shares, runtime } = setUp();
    const share = { publicRef: "ref-2", fileId: "f", fileName: "a.pdf", revokedAt: null };
    account.sharePages = [
      { shares: [], nextCursor: "1" },
      { shares: [share], nextCursor: null },
    ];
    shares.record({ publicRef: "ref-2", name: "a.pdf", createdAt: 1 });
    const item = await runtime.prepare(call("revoke_share", { publicRef: "ref-2" }), signal());
    expect(item.label).toBe("a.pdf");
    await runtime.execute(item, signal(), approve(item), context());
    expect(account.revokedShares).toEqual(["ref-2"]);
    expect(shares.entries).toEqual([]);
    account.sharePages = [{ shares: [], nextCursor: "0" }];
    expect(await codeOf(runtime.prepare(call("revoke_share", { publicRef: "ref-9" }), signal()))).toBe("invalid_response");
  });

  it("creates a link, journals it and hands the model no link or key", async () => {
    const { account, shares, runtime } = setUp();
    const file = account.addFile("a.pdf");
    const input = { fileId: file.id, mode: "link", expiresInHours: 24, password: null, maxDownloads: 5 };
    const item = await runtime.prepare(call("create_share", input), signal());
    expect(item.notice).toBe("Anyone with the link can download the file.");
    const result = await runtime.execute(item, signal(), approve(item), context());
    expect(JSON.stringify(result.value)).not.toMatch(/https:|SECRET/);
    expect(result.value).toMatchObject({ publicRef: "ref-new", maxDownloads: 5, passwordProtected: false });
    expect(shares.entries).toMatchObject([{ id: result.journalId, publicRef: "ref-new", name: "a.pdf" }]);
  });

  it("refuses a bucket in a private folder, and makes one in a standard folder", async () => {
    const { account, runtime } = setUp();
    const secret = account.addFolder("Secret", null, "private");
    const open = account.addFolder("Drop");
    const request = (folderId: string) => call("create_upload_request", { folderId, title: "Scans", expiresInDays: 7, maxFiles: null, maxBytes: null });
    const refusal = await runtime.prepare(request(secret.id), signal()).catch((error: unknown) => error);
    expect((refusal as MessageError).translate()).toMatch(/^Buckets work only in Standard folders/);
    const item = await runtime.prepare(request(open.id), signal());
    const result = await runtime.execute(item, signal(), approve(item), context());
    expect(JSON.stringify(result.value)).not.toContain("https:");
    expect(result.value).toMatchObject({ publicRef: "bucket-new", folderId: open.id, title: "Scans" });
  });

  it("opens a help topic only in the window the card was prepared for", async () => {
    const { runtime, helpEpoch, helpOpened } = setUp();
    const item = await runtime.prepare(call("open_help", { topic: "copies" }), signal());
    expect(item.label).toBe("A copy, not a mirror");
    helpEpoch.current = "e2";
    expect(await codeOf(runtime.execute(item, signal(), approve(item), context()))).toBe("account_unavailable");
    const again = await runtime.prepare(call("open_help", { topic: "copies" }), signal());
    expect((await runtime.execute(again, signal(), approve(again), context())).value).toEqual({ opened: true, topic: "copies", reversible: false });
    expect(helpOpened).toEqual(["copies"]);
  });

  it("runs on the window's wiring: sessions signed out, a link made and undone, an inbox change undone", async () => {
    const { account, journals, runtime } = wiredRuntime();
    const session = (id: string, current: boolean) => ({ id: id.padEnd(32, "0"), deviceName: id, createdAt: 1, lastUsedAt: 2, current, pendingMfa: false });
    account.sessions = [session("a", true), session("b", false)];
    const others = await runtime.prepare(call("revoke_other_sessions", {}), signal());
    expect((await runtime.execute(others, signal(), approve(others), context())).value).toMatchObject({ revoked: 1, currentSessionPreserved: true });
    expect(account.othersRevoked).toBe(1);

    const file = account.addFile("a.pdf");
    const share = await runtime.prepare(call("create_share", { fileId: file.id, mode: "link", expiresInHours: 24, password: null, maxDownloads: null }), signal());
    const shared = await runtime.execute(share, signal(), approve(share), context());
    expect(JSON.stringify(shared.value)).not.toMatch(/https:/);
    expect(shared.value).toMatchObject({ expiresAt: "2027-01-01T00:00:00.000Z" });
    await runtime.undoEntry(shared.journalId!, signal());
    expect(account.revokedShares).toEqual([(shared.value as { publicRef: string }).publicRef]);
    expect(journals.shares.list()).toEqual([]);

    await account.createInbox();
    const senders = await runtime.prepare(call("set_inbox_senders", { allowedSenders: ["a@example.com"] }), signal());
    const changedSenders = await runtime.execute(senders, signal(), approve(senders), context());
    await runtime.undoEntry(changedSenders.journalId!, signal());
    expect(account.inbox!.allowedSenders).toEqual(["me@example.com"]);
  });
});
