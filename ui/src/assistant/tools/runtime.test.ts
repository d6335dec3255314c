import { describe, expect, it } from "vitest";
import { ConcurrencyLimiter } from "../../transfers/limiter";
import { AssistantPartialAction } from "../errors";
import type { Decision, PreparedItem } from "../loop/plan";
import type { ExecutionContext } from "../loop/toolLoop";
import { ToolRuntime } from "./runtime";
import { FakeCloud, FakeTransfers } from "./testing/fakeCloud";
import { FakeNative } from "./testing/fakeNative";

function setUp() {
  const native = new FakeNative();
  const cloud = new FakeCloud();
  const transfers = new FakeTransfers(cloud);
  const runtime = new ToolRuntime({
    native: native.call,
    api: cloud,
    transfers,
    userId: "user-1",
    privacyOf: async () => "standard",
    busy: { timeoutMs: 1_000, retryDelayMs: 1 },
  });
  native.add("/home/u", { kind: "folder" });
  return { native, cloud, transfers, runtime };
}

const signal = () => new AbortController().signal;
const context = (): ExecutionContext => ({
  operationId: "op-1",
  uploadQueue: new ConcurrencyLimiter(6),
  waitingForUpload: () => {},
  progressed: () => {},
  journal: () => {},
});
const approveAll = (item: PreparedItem, extra: Partial<Decision> = {}): Decision => ({
  selected: [item.action.id, ...(item.renames ?? []).map((row) => row.id), ...(item.children ?? []).map((child) => child.id)],
  trashOriginals: true,
  secondConfirmed: [],
  ...extra,
});
const call = (name: string, input: Record<string, unknown>, id = `call-${name}`) => ({ id, name, input });
const codeOf = async (promise: Promise<unknown>) =>
  promise.then(
    () => "resolved",
    (error: unknown) => (typeof error === "string" ? error : (error as { code?: string; message?: string }).code ?? (error as Error).message),
  );

describe("renaming local items", () => {
  it("numbers a name planned earlier in the call and refuses invalid names", async () => {
    const { native, runtime } = setUp();
    for (const name of ["x.txt", "a.txt", "c.txt"]) native.add(`/home/u/${name}`);
    const item = await runtime.prepare(
      call("rename_local", {
        items: [
          { path: "/home/u/x.txt", newName: "b.txt" },
          { path: "/home/u/a.txt", newName: "b.txt" },
          { path: "/home/u/c.txt", newName: "bad:name.txt" },
        ],
      }),
      signal(),
    );
    expect(item.renames!.map((row) => row.name)).toEqual(["b.txt", "b (2).txt", "bad:name.txt"]);
    expect(item.renames![2]!.error).toBe("invalid_name");
  });

  it.each([
    ["folder", "Proj", "Proj.app", true],
    ["folder", "Old", "Old.backup", false],
    ["file", "notes.txt", "notes.md", true],
    ["file", "notes.txt", "summary.txt", false],
  ] as const)("a %s renamed %s -> %s needs the extension checkbox: %s", async (kind, from, to, needed) => {
    const { native, runtime } = setUp();
    native.add(`/home/u/${from}`, { kind });
    const item = await runtime.prepare(call("rename_local", { items: [{ path: `/home/u/${from}`, newName: to }] }), signal());
    expect(item.renames![0]!.extensionChanged).toBe(needed);
  });

  it("reports the name the disk gave when the approved one was taken after the card", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/a.txt");
    const item = await runtime.prepare(call("rename_local", { items: [{ path: "/home/u/a.txt", newName: "b.txt" }] }), signal());
    native.add("/home/u/b.txt");
    const result = await runtime.execute(item, signal(), approveAll(item), context());
    expect(result.value).toMatchObject({
      renamed: [{ requestedName: "b.txt", name: "b (2).txt", path: "/home/u/b (2).txt", conflict: true }],
      targets: [{ name: "b (2).txt", path: "/home/u/b (2).txt" }],
    });
  });

  it("fails a row that depends on an earlier rename that failed", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/A", { kind: "folder" });
    native.add("/home/u/A/x.txt");
    const item = await runtime.prepare(
      call("rename_local", {
        items: [
          { path: "/home/u/A", newName: "B" },
          { path: "/home/u/B/x.txt", newName: "y.txt" },
        ],
      }),
      signal(),
    );
    expect(item.renames![1]!.path).toBe("/home/u/A/x.txt");
    native.touch("/home/u/A");
    const result = await runtime.execute(item, signal(), approveAll(item), context());
    const rows = (result.value as { renamed: { error?: string }[] }).renamed;
    expect(rows.map((row) => row.error)).toEqual(["assistant_file_changed", "assistant_dependency_failed"]);
    expect(result.isError).toBe(true);
    expect(native.files.has("/home/u/A/x.txt")).toBe(true);
  });

  it("renames an approved row, journals it and skips the unapproved one", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/a.txt");
    native.add("/home/u/b.txt");
    const item = await runtime.prepare(
      call("rename_local", {
        items: [
          { path: "/home/u/a.txt", newName: "c.txt" },
          { path: "/home/u/b.txt", newName: "d.txt" },
        ],
      }),
      signal(),
    );
    const decision = { selected: [item.action.id, item.renames![0]!.id], trashOriginals: false, secondConfirmed: [] };
    const result = await runtime.execute(item, signal(), decision, context());
    expect(result.journalIds).toHaveLength(1);
    expect(native.files.has("/home/u/c.txt")).toBe(true);
    expect(native.files.has("/home/u/b.txt")).toBe(true);
    expect((result.value as { renamed: { skipped?: string }[] }).renamed[1]!.skipped).toBe("assistant_approval_required");
  });
});

describe("local actions", () => {
  it("refuses a file changed after approval and sends nothing", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/Docs", { kind: "folder" });
    native.add("/home/u/a.txt");
    const item = await runtime.prepare(call("move_local", { sourcePath: "/home/u/a.txt", destinationPath: "/home/u/Docs" }), signal());
    native.touch("/home/u/a.txt");
    expect(await codeOf(runtime.execute(item, signal(), approveAll(item), context()))).toBe("assistant_file_changed");
    expect(native.calls.map((one) => one.command)).not.toContain("assistant_permit");
  });

  it("keeps the file when its copy receipt is missing at trash time", async () => {
    const { native, runtime, transfers } = setUp();
    native.add("/home/u/a.txt");
    const item = await runtime.prepare(call("trash_local", { path: "/home/u/a.txt" }), signal());
    item.awaitingUpload = true;
    expect(await codeOf(runtime.execute(item, signal(), approveAll(item), context()))).toBe("assistant_copy_required");
    expect(native.files.has("/home/u/a.txt")).toBe(true);
    expect(native.trash).toEqual([]);
    expect(transfers.verified).toEqual([]);
  });

  it("refuses to trash a folder, and an unconfirmed package", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/F", { kind: "folder" });
    native.add("/home/u/P.app", { kind: "bundle" });
    expect(await codeOf(runtime.prepare(call("trash_local", { path: "/home/u/F" }), signal()))).toBe("assistant_folder_trash_denied");
    expect(await codeOf(runtime.prepare(call("trash_local", { path: "/home/u/P.app" }), signal()))).toBe("assistant_package_unconfirmed");
  });

  it("creates a planned local folder that a move in the same card uses", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/a.txt");
    const folder = await runtime.prepare(call("create_folder", { location: "local", parent: "/home/u", name: "New" }), signal());
    const move = await runtime.prepare(call("move_local", { sourcePath: "/home/u/a.txt", destinationPath: "/home/u/New" }), signal());
    expect(await codeOf(runtime.prepare(call("create_folder", { location: "local", parent: "/home/u", name: "New" }, "again"), signal()))).toBe(
      "destination_exists",
    );
    await runtime.execute(folder, signal(), approveAll(folder), context());
    await runtime.execute(move, signal(), approveAll(move), context());
    expect(native.files.has("/home/u/New/a.txt")).toBe(true);
  });
});

describe("uploads", () => {
  it("creates a missing cloud folder only after approval, at its parent's level", async () => {
    const { native, runtime, cloud, transfers } = setUp();
    const a = cloud.addFolder("A", null, "private");
    native.add("/home/u/a.txt");
    const item = await runtime.prepare(call("upload", { sourcePath: "/home/u/a.txt", folderId: "A/B" }), signal());
    expect(item.destination).toBe("A / B");
    expect(cloud.creations).toEqual([]);
    const result = await runtime.execute(item, signal(), approveAll(item), context());
    expect(cloud.creations).toEqual([{ name: "B", parentId: a.id, privacyLevel: "private" }]);
    expect(transfers.uploads).toHaveLength(1);
    expect(result.value).toMatchObject({ uploadedCount: 1, createdFolders: ["B"] });
    expect(runtime.copies.has("/home/u/a.txt")).toBe(true);
    expect(native.tracked.has("/home/u/a.txt")).toBe(true);
  });

  it("notes repeated names: planned this round or already in the target", async () => {
    const { native, runtime, cloud } = setUp();
    native.add("/home/u/a.txt");
    native.add("/home/u/other", { kind: "folder" });
    native.add("/home/u/other/a.txt");
    native.add("/home/u/b.txt");
    cloud.addFile("b.txt");
    const first = await runtime.prepare(call("upload", { sourcePath: "/home/u/a.txt", folderId: "" }, "1"), signal());
    const second = await runtime.prepare(call("upload", { sourcePath: "/home/u/other/a.txt", folderId: "" }, "2"), signal());
    const existing = await runtime.prepare(call("upload", { sourcePath: "/home/u/b.txt", folderId: "" }, "3"), signal());
    expect([first.notice, second.notice, existing.notice].map((notice) => notice?.startsWith("Repeated names: 1"))).toEqual([
      undefined,
      true,
      true,
    ]);
  });

  it("refuses a limited listing, and blocks a folder holding projects with their names", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/L", { kind: "folder" });
    native.add("/home/u/L/a.txt");
    native.limitedFolders.add("/home/u/L");
    expect(await codeOf(runtime.prepare(call("upload", { sourcePath: "/home/u/L", folderId: "" }), signal()))).toBe(
      "assistant_manifest_limited",
    );
    native.add("/home/u/L/app", { kind: "folder", project: true });
    const blocked = await runtime.prepare(call("upload", { sourcePath: "/home/u/L", folderId: "" }), signal());
    expect(blocked.blockedReason).toContain("app");
  });

  it("uploads the selected files of a folder into its own cloud folder and refuses a changed listing", async () => {
    const { native, runtime, cloud, transfers } = setUp();
    native.add("/home/u/D", { kind: "folder" });
    native.add("/home/u/D/a.txt");
    native.add("/home/u/D/sub", { kind: "folder" });
    native.add("/home/u/D/sub/b.txt");
    const item = await runtime.prepare(call("upload", { sourcePath: "/home/u/D", folderId: "" }), signal());
    expect(item.children!.map((child) => child.label)).toEqual(["/home/u/D/a.txt", "/home/u/D/sub/b.txt"]);
    const decision = { selected: [item.action.id, item.children![1]!.id], trashOriginals: false, secondConfirmed: [] };
    const result = await runtime.execute(item, signal(), decision, context());
    expect(result.value).toMatchObject({ uploadedCount: 1, skipped: ["/home/u/D/a.txt"], createdFolders: ["D", "D/sub"] });
    expect([...cloud.folders.values()].map((folder) => folder.name)).toEqual(["D", "sub"]);
    expect(transfers.uploads[0]!.folderId).toBe([...cloud.folders.values()][1]!.id);

    const again = await runtime.prepare(call("upload", { sourcePath: "/home/u/D", folderId: "" }, "second"), signal());
    native.add("/home/u/D/late.txt");
    expect(await codeOf(runtime.execute(again, signal(), approveAll(again), context()))).toBe("assistant_file_changed");
  });

  it("reports what was uploaded when a later file fails", async () => {
    const { native, runtime, transfers } = setUp();
    native.add("/home/u/D", { kind: "folder" });
    native.add("/home/u/D/a.txt");
    native.add("/home/u/D/b.txt");
    const item = await runtime.prepare(call("upload", { sourcePath: "/home/u/D", folderId: "" }), signal());
    const upload = transfers.uploadAssistant.bind(transfers);
    transfers.uploadAssistant = async (local, folder) => {
      if (local.path.endsWith("b.txt")) throw Object.assign(new Error("network"), { code: "network" });
      return upload(local, folder);
    };
    const queue = { ...context(), uploadQueue: new ConcurrencyLimiter(1) };
    const error = await runtime.execute(item, signal(), approveAll(item), queue).catch((failure: unknown) => failure);
    expect(error).toBeInstanceOf(AssistantPartialAction);
    expect((error as AssistantPartialAction).details).toMatchObject({ uploadedCount: 1, notVerified: ["/home/u/D/b.txt"], originalsKept: true });
  });
});

describe("native calls", () => {
  it("carries the activity id, waits out a busy disk and passes other failures through", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/a.txt");
    const forked = runtime.fork("act-1", async () => {}, signal());
    native.busyReplies = 2;
    await forked.read(call("stat_local", { path: "/home/u/a.txt" }), signal());
    expect(native.calls.at(-1)!.args).toMatchObject({ activityId: "act-1" });
    expect(native.calls).toHaveLength(3);
    native.failures.set("assistant_stat", "not_available");
    expect(await codeOf(forked.read(call("stat_local", { path: "/home/u/a.txt" }), signal()))).toBe("not_available");
  });

  it("keeps stamps out of what the model reads", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/a.txt");
    const listing = (await runtime.read(call("list_local", { path: "/home/u", cursor: "" }), signal())) as { items: object[] };
    expect(listing.items[0]).not.toHaveProperty("stamp");
  });

  it("refuses account reads to a research helper", async () => {
    const { runtime } = setUp();
    expect(await codeOf(runtime.read(call("read_local_text", { path: "/home/u/a.txt" }), signal(), ["/home/u"]))).toBe(
      "assistant_helper_read_only",
    );
  });
});

describe("downloads", () => {
  it("downloads under the kept original name, and refuses a changed extension or a changed file", async () => {
    const { native, runtime, cloud, transfers } = setUp();
    native.add("/home/u/Desk", { kind: "folder" });
    const file = cloud.addFile("report (copy).pdf");
    const item = await runtime.prepare(
      call("download", { fileId: file.id, destinationPath: "/home/u/Desk", downloadTargetName: "report.pdf" }),
      signal(),
    );
    const result = await runtime.execute(item, signal(), approveAll(item), context());
    expect(transfers.downloads).toEqual([{ fileId: file.id, name: "report.pdf", location: "/home/u/Desk" }]);
    expect(result.value).toMatchObject({ targets: [{ name: "report.pdf", path: "/home/u/Desk/report.pdf" }] });

    const renamedType = call("download", { fileId: file.id, destinationPath: "/home/u/Desk", downloadTargetName: "report.exe" });
    expect(await codeOf(runtime.prepare(renamedType, signal()))).toBe("assistant_extension_required");

    const later = await runtime.prepare(call("download", { fileId: file.id, destinationPath: "/home/u/Desk" }, "later"), signal());
    cloud.files.get(file.id)!.file.size = 99;
    expect(await codeOf(runtime.execute(later, signal(), approveAll(later), context()))).toBe("assistant_file_changed");
  });
});

describe("cloud search", () => {
  it("shows items that are not standard by name only", async () => {
    const { runtime, cloud } = setUp();
    const file = (id: string, privacyLevel: string, encrypted = false) => ({
      type: "file",
      path: `/${id}`,
      file: { id, name: `${id}.pdf`, encrypted, privacyLevel, description: "secret plans" },
    });
    cloud.searchResults = [file("open", "standard"), file("closed", "private"), file("sealed", "standard", true)];
    const hits = (await runtime.read(call("search_cloud", { query: "plans" }), signal())) as object[];
    expect(hits[0]).toMatchObject({ file: { description: "secret plans" } });
    expect(hits.slice(1)).toEqual([
      { id: "closed", name: "closed.pdf", kind: "file" },
      { id: "sealed", name: "sealed.pdf", kind: "file" },
    ]);
  });
});

describe("single undo", () => {
  it("undoes a native entry with the activity id, waiting out a busy disk", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/a.txt");
    const forked = runtime.fork("act-9", async () => {}, signal());
    const item = await forked.prepare(call("rename_local", { items: [{ path: "/home/u/a.txt", newName: "b.txt" }] }), signal());
    const { journalIds } = await forked.execute(item, signal(), approveAll(item), context());
    native.busyReplies = 1;
    await forked.undoEntry(journalIds![0]!, signal());
    expect(native.files.has("/home/u/a.txt")).toBe(true);
    expect(native.calls.at(-1)).toEqual({ command: "assistant_undo", args: { id: journalIds![0], activityId: "act-9" } });
    expect(await codeOf(forked.undoEntry("share:1", signal()))).toBe("not_available");
  });
});
