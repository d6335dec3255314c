import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import type { Folder } from "../api/responseSchemas";
import { withFakeShell } from "../shell/fakeBridge";
import { BatchEngine, type BatchApi, type ScanIntent } from "./batches";
import type { BatchEntry, EncryptionOptions } from "./engine";
import { flush } from "./testing/engineShell";
import { cloudFile, identityOf, uploadService, uploadShell, userId, type UploadShell } from "./testing/uploadShell";
import type { UploadRecord } from "./uploads";

withFakeShell();

let native: UploadShell;
let service: ReturnType<typeof uploadService>;
let engine: BatchEngine;
// The cloud: folders by id with their parent, files by folder id ("" = top level).
let cloudFolders: Map<string, { folder: Folder; parentId: string }>;
let cloudFiles: Map<string, ReturnType<typeof cloudFile>[]>;
// Local folders the scan answers for, by path.
let scans: Map<string, { files: { path: string; segments: string[]; size: number }[]; folders: string[][]; issues: { path: string; error: string }[] }>;
let createFolder: ReturnType<typeof vi.fn>;
// The journal's answer to a group of queued uploads.
let enqueueBatch: (args: { inputs: any[] }) => UploadRecord[];

const folder = (id: string, name: string, encrypted = false): Folder => ({
  id,
  name,
  encrypted,
  privacyLevel: encrypted ? "private" : "standard",
  effectivePrivacyLevel: encrypted ? "private" : "standard",
  protected: false,
});
const target = folder("10000000-0000-4000-8000-000000000001", "Drop");

function addCloudFolder(name: string, parentId: string): Folder {
  const made = folder(crypto.randomUUID(), name);
  cloudFolders.set(made.id, { folder: made, parentId });
  return made;
}

// A local folder at `path` holding files at the given relative paths (and their subfolders).
function localFolder(path: string, relatives: string[], issues: { path: string; error: string }[] = []) {
  const folders = new Map<string, string[]>();
  const files = relatives.map((relative) => {
    const segments = relative.split("/");
    for (let n = 1; n < segments.length; n += 1) folders.set(segments.slice(0, n).join("/"), segments.slice(0, n));
    const filePath = `${path}/${relative}`;
    native.sizes.set(filePath, 10);
    return { path: filePath, segments, size: 10 };
  });
  scans.set(path, { files, folders: [...folders.values()], issues });
}

function entriesOf(batchId?: string): BatchEntry[] {
  const batches = engine.getBatches();
  const batch = batchId === undefined ? batches.at(-1)! : batches.find((one) => one.id === batchId)!;
  return batch.entries;
}

const codeOf = (error: unknown) => (error instanceof ApiError ? error.code : error);

async function settled<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  void promise.finally(() => (done = true)).catch(() => {});
  for (let i = 0; i < 200 && !done; i += 1) await flush();
  return promise;
}

beforeEach(() => {
  vi.useFakeTimers();
  native = uploadShell();
  service = uploadService();
  cloudFolders = new Map([[target.id, { folder: target, parentId: "" }]]);
  cloudFiles = new Map();
  scans = new Map();
  createFolder = vi.fn(async (input: { name: string; parentId?: string }) => addCloudFolder(input.name, input.parentId ?? ""));
  service.api.items.mockImplementation(async (folderId?: string | null) => {
    const id = folderId ?? "";
    return {
      folder: cloudFolders.get(id)?.folder ?? null,
      breadcrumbs: [],
      folders: [...cloudFolders.values()].filter((one) => one.parentId === id).map((one) => one.folder),
      files: cloudFiles.get(id) ?? [],
    };
  });
  const { bridge, journal } = native;
  bridge.handle("stat_paths", ({ paths }: { paths: string[] }) =>
    paths.map((path) => {
      const name = path.split("/").pop()!;
      if (scans.has(path)) return { path, name, size: 0, isDir: true };
      const size = native.sizes.get(path);
      return size === undefined ? { path, name, size: 0, isDir: false, error: "file_io" } : { path, name, size, isDir: false };
    }),
  );
  bridge.handle("scan_directory", ({ path }: { path: string }) => scans.get(path));
  bridge.handle("transfer_yield", () => null);
  bridge.handle("upload_journal_scan", () => null);
  enqueueBatch = ({ inputs }: { inputs: any[] }) =>
    inputs.map((input) => {
      const identity = identityOf(input.path, native.sizes.get(input.path)!);
      const record: UploadRecord = {
        queued: true,
        upload: { fileId: crypto.randomUUID(), method: "single", encrypted: input.encrypted },
        path: input.path,
        name: input.name,
        identity,
        archive: input.archive,
        parts: [],
        sourcePath: input.path,
        sourceIdentity: identity,
      };
      if (input.folderId !== undefined) record.folderId = input.folderId;
      journal.set(record.upload.fileId, record);
      return record;
    });
  bridge.handle("upload_journal_enqueue_batch", enqueueBatch);
  bridge.handle("upload_journal_remove_batch", ({ ids }: { ids: string[] }) => {
    for (const id of ids) journal.delete(id);
  });
  const api = { ...service.api, createFolder } as unknown as BatchApi;
  const options: EncryptionOptions = { userId, ensureReady: async () => {}, onMissingKey: vi.fn() };
  engine = new BatchEngine(api, () => {}, options, undefined);
});

afterEach(async () => {
  native.keepRecords();
  void engine.dispose().catch(() => {});
  await flush();
  vi.useRealTimers();
  expect(native.violations).toEqual([]);
});

describe("planning dropped folders", () => {
  it("merges the first of two same-named folders into the cloud folder and numbers the second", async () => {
    const existing = addCloudFolder("Photos", target.id);
    localFolder("/home/u/a/Photos", ["1.jpg"]);
    localFolder("/home/u/b/Photos", ["2.jpg"]);
    await settled(engine.enqueuePaths(["/home/u/a/Photos", "/home/u/b/Photos"], target));

    expect(createFolder.mock.calls.map(([input]) => input)).toEqual([{ name: "Photos (2)", parentId: target.id }]);
    const folders = entriesOf().filter((entry) => entry.directory === true);
    expect(folders.map(({ path, destination }) => ({ path, destination }))).toEqual([
      { path: "Photos", destination: undefined },
      { path: "Photos", destination: "Photos (2)" },
    ]);
    const second = [...cloudFolders.values()].find((one) => one.folder.name === "Photos (2)")!.folder;
    const inputs = native.bridge.sent("upload_journal_enqueue_batch").flatMap((args) => args.inputs);
    expect(inputs.map(({ path, folderId }: any) => [path, folderId])).toEqual([
      ["/home/u/a/Photos/1.jpg", existing.id],
      ["/home/u/b/Photos/2.jpg", second.id],
    ]);
    // The intent is durable while planning and cleared once it has ended.
    expect(native.bridge.sent("upload_journal_scan").map((args) => args.intent === null)).toEqual([false, true]);
  });

  it("journals a folder of 450 files in groups of 200 and yields every 100th file", async () => {
    localFolder("/home/u/Big", Array.from({ length: 450 }, (_, i) => `f${i}.txt`));
    await settled(engine.enqueuePaths(["/home/u/Big"], target));

    expect(native.bridge.sent("upload_journal_enqueue_batch").map((args) => args.inputs.length)).toEqual([200, 200, 50]);
    expect(native.bridge.sent("transfer_yield")).toHaveLength(4);
    const files = entriesOf().filter((entry) => entry.directory !== true);
    expect(files).toHaveLength(450);
    expect(files.every((entry) => entry.transferId !== undefined)).toBe(true);
  });

  it("shows links, packages and special files as skipped with their reasons and uploads the rest", async () => {
    localFolder("/home/u/Mixed", ["keep.txt"], [
      { path: "/home/u/Mixed/link", error: "symlink_upload" },
      { path: "/home/u/Mixed/Photos.app", error: "macos_package" },
      { path: "/home/u/Mixed/pipe", error: "unsupported_file_type" },
    ]);
    await settled(engine.enqueuePaths(["/home/u/Mixed"], target));

    const skipped = entriesOf().filter((entry) => entry.status === "skipped");
    expect(skipped.map((entry) => [entry.path, entry.error, entry.retryable])).toEqual([
      ["/home/u/Mixed/link", "symlink_upload", undefined],
      ["/home/u/Mixed/Photos.app", "macos_package", undefined],
      ["/home/u/Mixed/pipe", "unsupported_file_type", undefined],
    ]);
    await settled(Promise.resolve());
    expect(native.sends.map((send) => send.path)).toEqual(["/home/u/Mixed/keep.txt"]);
  });

  it("fails only the folder whose creation failed and its files, and its retry resolves it again", async () => {
    localFolder("/home/u/Trip", ["a.jpg", "Day1/b.jpg", "Day1/c.jpg", "Day2/d.jpg"]);
    createFolder.mockImplementation(async (input: { name: string; parentId?: string }) => {
      if (input.name === "Day1") throw new ApiError(500, "internal");
      return addCloudFolder(input.name, input.parentId ?? "");
    });
    await settled(engine.enqueuePaths(["/home/u/Trip"], target));

    const failed = entriesOf().filter((entry) => entry.status === "failed");
    expect(failed.map((entry) => entry.path)).toEqual(["/home/u/Trip/Day1", "/home/u/Trip/Day1/b.jpg", "/home/u/Trip/Day1/c.jpg"]);
    expect(failed.every((entry) => entry.retryable === true)).toBe(true);
    // Asked once: the remembered failure answered the files below it.
    expect(createFolder.mock.calls.filter(([input]) => input.name === "Day1")).toHaveLength(1);
    const uploaded = native.bridge.sent("upload_journal_enqueue_batch").flatMap((args) => args.inputs.map((input: any) => input.path));
    expect(uploaded).toEqual(["/home/u/Trip/a.jpg", "/home/u/Trip/Day2/d.jpg"]);

    createFolder.mockImplementation(async (input: { name: string; parentId?: string }) => addCloudFolder(input.name, input.parentId ?? ""));
    scans.set("/home/u/Trip/Day1", { files: scans.get("/home/u/Trip")!.files.filter((file) => file.segments[0] === "Day1").map((file) => ({ ...file, segments: file.segments.slice(1) })), folders: [], issues: [] });
    await settled(engine.retryPreparation(failed[0]!.id));
    const trip = [...cloudFolders.values()].find((one) => one.folder.name === "Trip")!.folder;
    expect(createFolder).toHaveBeenLastCalledWith({ name: "Day1", parentId: trip.id });
    const retried = engine.getBatches().at(-1)!;
    expect(retried.entries.filter((entry) => entry.status === "accepted" || entry.status === "done").map((entry) => entry.path)).toEqual(
      expect.arrayContaining(["Day1", "/home/u/Trip/Day1/b.jpg", "/home/u/Trip/Day1/c.jpg"]),
    );
  });

  it.each([
    ["skip", "skipped", undefined, 0],
    ["keep-both", "accepted", "report (2).pdf", 1],
  ] as const)("answers a conflict at planning with %s", async (choice, status, destination, journalled) => {
    cloudFiles.set(target.id, [cloudFile("20000000-0000-4000-8000-000000000001", "report.pdf")]);
    native.sizes.set("/home/u/report.pdf", 10);
    const resolver = vi.fn(async () => choice);
    engine.setConflictResolver(resolver, () => {});
    await settled(engine.enqueuePaths(["/home/u/report.pdf"], target));

    expect(resolver).toHaveBeenCalledTimes(1);
    const [entry] = entriesOf();
    expect(entry).toMatchObject({ path: "/home/u/report.pdf" });
    expect(entry!.destination).toBe(destination);
    if (status === "skipped") expect(entry!.status).toBe("skipped");
    const inputs = native.bridge.sent("upload_journal_enqueue_batch").flatMap((args) => args.inputs);
    expect(inputs).toHaveLength(journalled);
    if (journalled) expect(inputs[0].name).toBe("report (2).pdf");
  });

  it("fails only the files of a journal group that could not be written, each retryable", async () => {
    localFolder("/home/u/Many", Array.from({ length: 250 }, (_, i) => `f${String(i).padStart(3, "0")}.txt`));
    let writes = 0;
    native.bridge.handle("upload_journal_enqueue_batch", (args: any) => {
      writes += 1;
      if (writes === 1) throw "upload_journal_failed";
      return enqueueBatch(args);
    });
    await settled(engine.enqueuePaths(["/home/u/Many"], target));

    const files = entriesOf().filter((entry) => entry.directory !== true);
    const failed = files.filter((entry) => entry.status === "failed");
    expect(failed).toHaveLength(200);
    expect(failed.every((entry) => entry.retryable && entry.error === "upload_journal_failed")).toBe(true);
    expect(files.filter((entry) => entry.transferId !== undefined)).toHaveLength(50);

    await settled(engine.retryPreparation(failed[0]!.id));
    const again = native.bridge.sent("upload_journal_enqueue_batch").at(-1).inputs;
    expect(again.map((input: any) => input.path)).toEqual([failed[0]!.path]);
  });
});

describe("journal recovery", () => {
  const record = (id: string, extra: Partial<UploadRecord> = {}): UploadRecord => {
    const identity = identityOf(`/home/u/${id}`, 10);
    return {
      upload: { fileId: `${id}-file`, contentId: `${id}-content`, method: "single", encrypted: false },
      path: `/home/u/${id}`,
      name: id,
      identity,
      archive: false,
      parts: [],
      sourcePath: `/home/u/${id}`,
      sourceIdentity: identity,
      ...extra,
    };
  };

  // A queued record of the local file, as the journal keeps it.
  const queuedRecord = (fileId: string, path: string, size: number, extra: Partial<UploadRecord> = {}): UploadRecord => {
    const identity = identityOf(path, size);
    return {
      queued: true,
      upload: { fileId, method: "single", encrypted: false },
      path,
      name: path.split("/").pop()!,
      identity,
      archive: false,
      parts: [],
      sourcePath: path,
      sourceIdentity: identity,
      ...extra,
    };
  };

  beforeEach(() => {
    native.bridge.handle("upload_journal_scans", () => []);
  });

  it("discards without aborting an upload the service already holds, removing every record at once", async () => {
    const ready = record("ready");
    const pending = record("pending", { sourcePath: "/cache/uploads/x.velun-enc" });
    const queued: UploadRecord = { ...record("queued"), queued: true, upload: { fileId: "queued-file", method: "single", encrypted: false } };
    native.bridge.handle("upload_journal_list", () => [ready, pending, queued]);
    service.api.uploadState.mockImplementation(async (fileId: string) =>
      fileId === "ready-file" ? { status: "ready", file: cloudFile(fileId, "ready") } : { status: "pending" },
    );
    await settled(engine.loadJournal());
    expect(engine.getUnfinished()).toHaveLength(3);

    await settled(engine.recoverUploads(false));
    expect(service.api.abortUpload.mock.calls).toEqual([["pending-file", "pending-content"]]);
    expect(native.discardedTemps).toEqual(["/cache/uploads/x.velun-enc"]);
    expect(native.bridge.sent("upload_journal_remove_batch")).toEqual([
      { userId, ids: ["ready-content", "pending-content", "queued-file"] },
    ]);
    expect(engine.getUnfinished()).toEqual([]);
  });

  it("stops a discard at a server failure and keeps every record listed", async () => {
    native.bridge.handle("upload_journal_list", () => [record("one"), record("two")]);
    service.api.uploadState.mockImplementation(async (fileId: string) => {
      if (fileId === "two-file") throw new ApiError(500, "internal");
      return { status: "pending" };
    });
    await settled(engine.loadJournal());

    await expect(settled(engine.recoverUploads(false))).rejects.toMatchObject({ status: 500 });
    expect(native.bridge.sent("upload_journal_remove_batch")).toEqual([]);
    expect(engine.getUnfinished()).toHaveLength(2);
    expect(engine.recovering).toBe(false);
  });

  it("resumes each record as a batch of its own, skipping a queued record with an invalid name", async () => {
    const active = record("active.txt");
    const invalid: UploadRecord = { ...record("bad"), name: "a/b", queued: true, upload: { fileId: "bad-file", method: "single", encrypted: false } };
    native.sizes.set(active.path, 10);
    native.journal.set("active.txt-content", active);
    native.journal.set("bad-file", invalid);
    native.bridge.handle("upload_journal_list", () => [active, invalid]);
    await settled(engine.loadJournal());

    await settled(engine.recoverUploads(true));
    const entries = engine.getBatches().map((batch) => batch.entries[0]!);
    expect(entries.map((entry) => [entry.path, entry.status])).toEqual([
      [active.path, "done"],
      [invalid.path, "skipped"],
    ]);
    expect(engine.getUnfinished()).toEqual([]);
    expect(native.journal.size).toBe(0);
  });

  it("a resumed upload still running is not planned again by the retry of its interrupted batch", async () => {
    // The planning journalled x.txt into the cloud folder Cut before the stop. After the start the
    // user resumes it (its body is still being sent, so the service lists nothing yet) and then
    // retries the interrupted planning of the folder.
    const cut = addCloudFolder("Cut", target.id);
    localFolder("/home/u/Cut", ["x.txt", "y.txt"]);
    const queued = queuedRecord("40000000-0000-4000-8000-000000000001", "/home/u/Cut/x.txt", 10, { folderId: cut.id });
    native.journal.set(queued.upload.fileId, queued);
    native.bridge.handle("upload_journal_list", () => [...native.journal.values()]);
    const intent: ScanIntent = { id: "30000000-0000-4000-8000-000000000002", paths: ["/home/u/Cut"], target, archive: false };
    native.bridge.handle("upload_journal_scans", () => [intent]);
    // A name stays taken while an upload reserved under it is pending.
    const taken = new Set<string>();
    const reserve = service.api.reserveUpload.getMockImplementation()!;
    service.api.reserveUpload.mockImplementation(async (input: any) => {
      const key = `${input.folderId}/${input.name}`;
      if (taken.has(key)) throw new ApiError(409, "name_conflict");
      taken.add(key);
      return reserve(input);
    });
    native.bridge.handle("upload_single", (args: any) =>
      args.path === "/home/u/Cut/x.txt" ? native.hang(args.transferId) : null,
    );
    await settled(engine.loadJournal());
    const interrupted = entriesOf(intent.id)[0]!;

    void engine.recoverUploads(true);
    await settled(Promise.resolve());
    await settled(engine.retryPreparation(interrupted.id));
    await settled(Promise.resolve());

    const reserved = service.api.reserveUpload.mock.calls.map(([input]) => input.name);
    expect(reserved.filter((name: string) => name.startsWith("x"))).toEqual(["x.txt"]);
    expect(reserved).toContain("y.txt");
    const planned = native.bridge.sent("upload_journal_enqueue_batch").flatMap((args) => args.inputs.map((input: any) => input.path));
    expect(planned).toEqual(["/home/u/Cut/y.txt"]);
  });

  it("a restore whose old version cannot be staged again on resume stays listed and can be tried again", async () => {
    const restore = queuedRecord("50000000-0000-4000-8000-000000000001", "/cache/versions/gone.velun-version", 100, {
      name: "a.txt",
      ownedVersionSource: true,
      versionIntent: {
        fileId: "f1",
        expectedCurrentVersionId: "f1-v1",
        requestId: "50000000-0000-4000-8000-000000000002",
        sourceVersionId: "f1-v0",
        processingAllowed: true,
      },
    });
    native.journal.set(restore.upload.fileId, structuredClone(restore));
    native.bridge.handle("upload_journal_list", () => [restore]);
    let stagings = 0;
    native.bridge.handle("prepare_version_source", ({ expectedSize }: { expectedSize: number }) => {
      stagings += 1;
      if (stagings === 1) throw "download_failed";
      const path = "/cache/versions/again.velun-version";
      native.sizes.set(path, expectedSize);
      return { path, identity: identityOf(path, expectedSize), sha256: native.stagedSha("") };
    });
    await settled(engine.loadJournal());

    await settled(engine.recoverUploads(true));
    const [entry] = engine.getBatches().at(-1)!.entries;
    expect(entry).toMatchObject({ status: "failed", retryable: true, error: { code: "download_failed" } });
    expect(engine.getUnfinished()).toHaveLength(1);
    expect(native.journal.has(restore.upload.fileId)).toBe(true);

    await settled(engine.retryPreparation(entry!.id));
    await settled(Promise.resolve());
    expect(engine.getUnfinished()).toEqual([]);
    expect(engine.getBatches().at(-1)!.entries[0]!.status).toBe("done");
    expect(native.journal.size).toBe(0);
  });

  it("shows an interrupted preparation whose retry plans the paths again and hides it", async () => {
    const intent: ScanIntent = { id: "30000000-0000-4000-8000-000000000001", paths: ["/home/u/Cut"], target, archive: false };
    native.bridge.handle("upload_journal_list", () => []);
    native.bridge.handle("upload_journal_scans", () => [intent]);
    localFolder("/home/u/Cut", ["x.txt"]);
    await settled(engine.loadJournal());
    const [entry] = entriesOf(intent.id);
    expect(entry).toMatchObject({ status: "failed", retryable: true, path: "/home/u/Cut" });
    expect(codeOf(entry!.error)).toBe("upload_scan_incomplete");

    await settled(engine.retryPreparation(entry!.id));
    expect(engine.getBatches().some((batch) => batch.id === intent.id)).toBe(false);
    expect(native.bridge.sent("upload_journal_scan")).toContainEqual({ userId, id: intent.id, intent: null });
    expect(native.bridge.sent("upload_journal_enqueue_batch").flatMap((args) => args.inputs.map((input: any) => input.path))).toEqual([
      "/home/u/Cut/x.txt",
    ]);
  });
});

describe("hiding a batch", () => {
  it("does nothing while an entry is still accepted, and hides it once nothing runs", async () => {
    native.sizes.set("/home/u/slow.txt", 10);
    let release!: () => void;
    const reserve = service.api.reserveUpload.getMockImplementation()!;
    service.api.reserveUpload.mockImplementation(async (input: any) => {
      await new Promise<void>((resolve) => (release = resolve));
      return reserve(input);
    });
    await settled(engine.enqueuePaths(["/home/u/slow.txt"], target));
    const batch = engine.getBatches().at(-1)!;
    expect(batch.entries[0]!.status).toBe("accepted");

    await settled(engine.dismissBatch(batch.id));
    expect(engine.getBatches().some((one) => one.id === batch.id)).toBe(true);

    release();
    await settled(Promise.resolve());
    expect(entriesOf(batch.id)[0]!.status).toBe("done");
    await settled(engine.dismissBatch(batch.id));
    expect(engine.getBatches().some((one) => one.id === batch.id)).toBe(false);
    expect(engine.getSnapshot()).toEqual([]);
  });
});
