import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { deferred } from "../api/testing/deferred";
import { withFakeShell } from "../shell/fakeBridge";
import { TransferEngine, type DownloadApi } from "./downloads";
import type { EncryptionOptions } from "./engine";
import { answerEngineCommands, flush, type EngineShell } from "./testing/engineShell";

withFakeShell();

const userId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const wrappedKey = `v1.${"A".repeat(96)}`;

interface CloudFile {
  id: string;
  name: string;
  size: number;
  encrypted: boolean;
}

const cloudFile = (id: string, name = `${id}.txt`, encrypted = false): CloudFile => ({ id, name, size: 100, encrypted });

// A service with files (and their current content ids) and a folder tree.
function fakeService() {
  const contents = new Map<string, string>();
  const folders = new Map<string, { folders: { id: string; name: string }[]; files: CloudFile[] }>();
  const api = {
    probe: vi.fn(async (_signal?: AbortSignal | null) => {}),
    download: vi.fn(async (fileId: string) => {
      const encrypted = fileId.startsWith("enc");
      const contentId = contents.get(fileId) ?? `content-of-${fileId}`;
      const base = { url: `https://storage.test/${fileId}?v=${contentId}`, expiresAt: 1, contentId };
      return encrypted ? { ...base, encrypted: true as const, wrappedKey } : { ...base, encrypted: false as const };
    }),
    downloadVersion: vi.fn(async (fileId: string, versionId: string) => ({
      url: `https://storage.test/${fileId}/${versionId}`,
      expiresAt: 1,
      encrypted: false as const,
      contentId: versionId,
      fileName: "a.txt",
      size: 100,
      number: 2,
    })),
    items: vi.fn(async (folderId: string) => folders.get(folderId) ?? { folders: [], files: [] }),
  };
  return { api, contents, folders };
}

let native: EngineShell;
let service: ReturnType<typeof fakeService>;
let options: EncryptionOptions;
let engine: TransferEngine;

beforeEach(() => {
  vi.useFakeTimers();
  native = answerEngineCommands();
  service = fakeService();
  options = { userId, ensureReady: async () => {}, onMissingKey: vi.fn() };
  engine = new TransferEngine(service.api as unknown as DownloadApi, () => {}, options);
});

afterEach(async () => {
  void engine.dispose().catch(() => {});
  await flush();
  vi.useRealTimers();
});

const items = () => engine.getSnapshot();

describe("download", () => {
  it("downloads into Downloads with the listed size and the user's protection", async () => {
    native.bridge.handle("download_file", () => "/home/u/Downloads/report.pdf");
    const path = engine.download({ id: "f1", name: "report.pdf", size: 1234, encrypted: false });
    await flush();
    await expect(path).resolves.toBe("/home/u/Downloads/report.pdf");
    const [args] = native.bridge.sent("download_file");
    expect(args).toEqual({
      transferId: items()[0]!.id,
      url: "https://storage.test/f1?v=content-of-f1",
      destination: { fileName: "report.pdf", expectedSize: 1234, protection: { userId, fileId: "f1" } },
    });
    expect(items()[0]).toMatchObject({ status: "done", sent: 1234, path: "/home/u/Downloads/report.pdf" });
  });

  it("an encrypted file passes the key gate and sends its key; expectedSize stays the listed stored size", async () => {
    native.bridge.handle("download_file", () => "/d/secret.bin");
    await Promise.all([engine.download({ id: "enc1", name: "secret.bin", size: 1072 }), flush()]);
    expect(native.bridge.sent("download_file")[0]).toMatchObject({
      destination: { expectedSize: 1072 },
      encryption: { userId, contentId: "content-of-enc1", wrappedKey },
    });
  });

  it("with no local key it opens the key setup and fails key_missing", async () => {
    native.bridge.handle("keys_local_status", () => ({ hasLocalKey: false }));
    native.bridge.handle("download_file", () => "/d/x");
    const path = engine.download({ id: "enc2", name: "x", size: 1 });
    await flush();
    await expect(path).resolves.toBeUndefined();
    expect(options.onMissingKey).toHaveBeenCalledTimes(1);
    expect(items()[0]).toMatchObject({ status: "error", error: new ApiError(0, "key_missing"), canRetry: true });
    expect(native.bridge.sent("download_file")).toEqual([]);
  });

  it("a reply that contradicts what the caller knew about encryption is invalid_response", async () => {
    void engine.download({ id: "enc3", name: "x", size: 1, encrypted: false });
    await flush();
    expect(items()[0]).toMatchObject({ status: "error", error: new ApiError(200, "invalid_response") });
  });

  it("a version whose reply names another content fails version_conflict and offers a retry that runs again", async () => {
    service.api.downloadVersion.mockResolvedValueOnce({
      url: "https://storage.test/v",
      expiresAt: 1,
      encrypted: false,
      contentId: "someone-elses",
      fileName: "a.txt",
      size: 100,
      number: 2,
    });
    native.bridge.handle("download_file", () => "/d/a (v2).txt");
    const failed = engine.downloadVersion({ id: "f1" }, { id: "v2", size: 100, privacyLevel: "standard" }, "a (v2).txt");
    const settled = expect(failed).rejects.toEqual(new ApiError(409, "version_conflict"));
    await flush();
    await settled;
    expect(items()[0]).toMatchObject({ status: "error", canRetry: true });
    engine.retry(items()[0]!.id);
    await flush();
    expect(items()).toHaveLength(1);
    expect(items()[0]).toMatchObject({ status: "done", name: "a (v2).txt", path: "/d/a (v2).txt" });
  });

  it("a plain download that fails still resolves; an assistant download throws the failure", async () => {
    native.bridge.handle("download_file", () => {
      throw { code: "download_no_space" };
    });
    await expect(Promise.all([engine.download(cloudFile("f1")), flush()])).resolves.toEqual([undefined, undefined]);
    const assistant = engine.download(cloudFile("f2"), "/home/u/Granted", null, "operation-1", "activity-1");
    const settled = expect(assistant).rejects.toEqual(new ApiError(0, "download_no_space"));
    await flush();
    await settled;
    expect(native.bridge.sent("download_file")[1]).toMatchObject({
      assistantDirectory: "/home/u/Granted",
      activityId: "activity-1",
    });
    expect(items()[1]).toMatchObject({ assistantOperationId: "operation-1" });
  });

  it("an abort of the caller's signal cancels the job and its native step", async () => {
    const step = deferred<string>();
    native.bridge.handle("download_file", () => step.promise);
    const controller = new AbortController();
    const result = engine.download(cloudFile("f1"), null, controller.signal, "operation");
    const settled = expect(result).rejects.toThrow("transfer_cancelled");
    await flush();
    controller.abort();
    await flush();
    expect(native.cancelled).toEqual([items()[0]!.id]);
    step.reject({ code: "transfer_cancelled" });
    await flush();
    await settled;
    expect(items()[0]!.status).toBe("cancelled");
    await expect(engine.download(cloudFile("f2"), null, controller.signal)).rejects.toThrow("transfer_cancelled");
  });
});

describe("downloadFolder", () => {
  it("40 files in 3 subfolders: the tree is created once, 40 entries, never more than 6 downloads at once", async () => {
    const subfolders = ["A", "B", "C"].map((name) => ({ id: `folder-${name}`, name }));
    service.folders.set("top", {
      folders: subfolders,
      files: Array.from({ length: 10 }, (_, i) => cloudFile(`top-${i}`)),
    });
    for (const { id, name } of subfolders) {
      service.folders.set(id, { folders: [], files: Array.from({ length: 10 }, (_, i) => cloudFile(`${name}-${i}`)) });
    }
    native.bridge.handle("create_download_tree", () => "Photos (2)");
    let inFlight = 0;
    let most = 0;
    native.bridge.handle("download_file", async ({ destination }) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 100));
      inFlight -= 1;
      return `/home/u/Downloads/${destination.relativeDirectory.join("/")}/${destination.fileName}`;
    });
    let settled = false;
    const folder = engine.downloadFolder({ id: "top", name: "Photos" }).then(() => (settled = true));
    await flush();
    const [batch] = engine.getBatches();
    expect(batch).toMatchObject({ preparing: false, total: 40, direction: "download" });
    expect(batch!.entries).toHaveLength(40);
    expect(batch!.entries[0]).toMatchObject({ path: "Photos/top-0.txt", status: "accepted" });
    expect(native.bridge.sent("create_download_tree")).toEqual([{ name: "Photos", folders: [["A"], ["B"], ["C"]] }]);
    await vi.advanceTimersByTimeAsync(2000);
    await folder;
    expect(settled).toBe(true);
    expect(most).toBe(6);
    const sent = native.bridge.sent("download_file");
    expect(sent).toHaveLength(40);
    expect(sent.filter((args) => args.destination.relativeDirectory[0] !== "Photos (2)")).toEqual([]);
    expect(sent.find((args) => args.destination.fileName === "B-3.txt").destination.relativeDirectory).toEqual([
      "Photos (2)",
      "B",
    ]);
    expect(engine.getBatches()[0]!.entries.every((entry) => entry.status === "done")).toBe(true);
    expect(items().every((item) => item.status === "done" && item.batchId === batch!.id)).toBe(true);
  });

  it("a failed file fails only its entry; a failed tree adds a failed entry and throws", async () => {
    service.folders.set("top", { folders: [], files: [cloudFile("ok"), cloudFile("bad")] });
    native.bridge.handle("create_download_tree", () => "Docs");
    native.bridge.handle("download_file", ({ destination }) => {
      if (destination.fileName === "bad.txt") throw "download_failed";
      return "/d/ok.txt";
    });
    await Promise.all([engine.downloadFolder({ id: "top", name: "Docs" }), flush()]);
    expect(engine.getBatches()[0]!.entries.map((entry) => entry.status)).toEqual(["done", "failed"]);

    native.bridge.handle("create_download_tree", () => {
      throw "download_tree_conflict";
    });
    const failing = engine.downloadFolder({ id: "top", name: "Docs" });
    await expect(failing).rejects.toEqual(new ApiError(0, "download_tree_conflict"));
    expect(engine.getBatches()[1]).toMatchObject({
      preparing: false,
      entries: [{ path: "Docs", status: "failed", error: new ApiError(0, "download_tree_conflict") }],
    });
  });
});

describe("answering download-refresh", () => {
  async function runningDownload(fileId = "f1") {
    const step = deferred<string>();
    native.bridge.handle("download_file", () => step.promise);
    void engine.download(cloudFile(fileId));
    await flush();
    return { id: items()[0]!.id, step };
  }

  it("waits for the service, then answers with a fresh URL of the same content", async () => {
    native.bridge.handle("resolve_drag_url", () => null);
    const { id } = await runningDownload();
    native.bridge.emit("transfer://download-refresh", { transferId: id, requestId: "r1" });
    await flush();
    expect(items()[0]!.phase).toBe("offline");
    await vi.advanceTimersByTimeAsync(9_999);
    expect(native.bridge.sent("resolve_drag_url")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(native.bridge.sent("resolve_drag_url")).toEqual([
      { requestId: "r1", info: { url: "https://storage.test/f1?v=content-of-f1" } },
    ]);
    expect(items()[0]!.phase).toBeUndefined();
  });

  it("a file whose content changed meanwhile is answered version_conflict", async () => {
    native.bridge.handle("resolve_drag_url", () => null);
    const { id } = await runningDownload();
    service.contents.set("f1", "new-content");
    native.bridge.emit("transfer://download-refresh", { transferId: id, requestId: "r2" });
    await vi.advanceTimersByTimeAsync(10_000);
    await flush();
    expect(native.bridge.sent("resolve_drag_url")).toEqual([{ requestId: "r2", error: "version_conflict" }]);
  });

  it("a request for an unknown transfer id is never answered", async () => {
    native.bridge.handle("resolve_drag_url", () => null);
    await runningDownload();
    native.bridge.emit("transfer://download-refresh", { transferId: "not-ours", requestId: "r3" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(native.bridge.sent("resolve_drag_url")).toEqual([]);
    expect(service.api.probe).not.toHaveBeenCalled();
  });

  it("when the answer cannot be given, the job fails and its step is cancelled", async () => {
    native.bridge.handle("resolve_drag_url", () => {
      throw "download_url_failed";
    });
    const { id, step } = await runningDownload();
    native.bridge.emit("transfer://download-refresh", { transferId: id, requestId: "r4" });
    await vi.advanceTimersByTimeAsync(10_000);
    await flush();
    expect(native.cancelled).toEqual([id]);
    step.reject({ code: "transfer_cancelled" });
    await flush();
    expect(items()[0]).toMatchObject({ status: "error", error: new ApiError(0, "download_url_failed") });
  });
});

describe("startFileDrag", () => {
  type Sender = { send(message: unknown): void };
  function dragShell(onStart: (channel: Sender, items: any[]) => unknown = () => null) {
    const channels: Sender[] = [];
    native.bridge.handle("start_file_drag", ({ items, events }) => {
      const channel = native.bridge.channel(events);
      channels.push(channel);
      return onStart(channel, items);
    });
    native.bridge.handle("resolve_drag_url", () => null);
    return channels;
  }

  // The channel and the items of the drag the test starts next.
  function startedDrag() {
    const seen: { channel?: Sender; items: any[] } = { items: [] };
    dragShell((channel, items) => {
      seen.channel = channel;
      seen.items = items;
    });
    return {
      send: (message: unknown) => seen.channel!.send(message),
      get items() {
        return seen.items;
      },
    };
  }

  it("a drag released before the command fails drag_gesture_ended and starts nothing", async () => {
    dragShell();
    await expect(engine.startFileDrag([cloudFile("f1")], () => false)).rejects.toEqual(
      new ApiError(0, "drag_gesture_ended"),
    );
    expect(native.bridge.sent("start_file_drag")).toEqual([]);
  });

  it("a drag over nothing leaves no rows", async () => {
    dragShell((channel, items) => {
      channel.send({ type: "started", transferId: items[0].transferId, destination: "/x" });
      channel.send({ type: "cancelled" });
    });
    await engine.startFileDrag([cloudFile("f1"), cloudFile("f2")]);
    expect(items()).toEqual([]);
    expect(engine.pendingPromises.size).toBe(0);
  });

  it("a dropped file is downloaded on demand, its URL answered with the key, and finishes done", async () => {
    const started = startedDrag();
    await engine.startFileDrag([{ id: "enc1", name: "secret.bin", size: 1072, encrypted: true }]);
    const [{ transferId }] = started.items;
    expect(started.items).toEqual([{ transferId, fileId: "enc1", name: "secret.bin", size: 1072, encrypted: true }]);
    expect(native.bridge.sent("start_file_drag")[0].errorMessages.drag_gesture_ended).toMatch(/mouse button/);
    expect(engine.pendingPromises.has(transferId)).toBe(true);
    started.send({ type: "started", transferId, destination: "/home/u/Desktop/secret.bin" });
    expect(engine.pendingPromises.has(transferId)).toBe(false);
    started.send({ type: "refresh", transferId, requestId: "q1" });
    await flush();
    expect(native.bridge.sent("resolve_drag_url")).toEqual([
      {
        requestId: "q1",
        info: {
          url: "https://storage.test/enc1?v=content-of-enc1",
          userId,
          encryption: { userId, contentId: "content-of-enc1", wrappedKey },
        },
      },
    ]);
    started.send({ type: "finished", transferId, error: null });
    expect(items()).toEqual([
      expect.objectContaining({ id: transferId, status: "done", sent: 1072, destination: "/home/u/Desktop/secret.bin" }),
    ]);
  });

  it("a failed URL refresh shows on its row rather than the native side's generic code", async () => {
    const started = startedDrag();
    service.api.download.mockRejectedValueOnce(new ApiError(404, "not_found"));
    await engine.startFileDrag([cloudFile("f1"), cloudFile("f2")]);
    const [first, second] = started.items;
    started.send({ type: "started", transferId: first.transferId, destination: "/d/f1.txt" });
    started.send({ type: "refresh", transferId: first.transferId, requestId: "q1" });
    await flush();
    expect(native.bridge.sent("resolve_drag_url")).toEqual([{ requestId: "q1", error: "not_found" }]);
    started.send({ type: "finished", transferId: first.transferId, error: "download_url_failed" });
    // A file that never started and failed still gets a row.
    started.send({ type: "finished", transferId: second.transferId, error: "download_failed" });
    expect(items().map(({ status, error }) => ({ status, error }))).toEqual([
      { status: "error", error: new ApiError(404, "not_found") },
      { status: "error", error: new ApiError(0, "download_failed") },
    ]);
  });

  it("dispose cancels the ids that have not started and the started ones", async () => {
    const started = startedDrag();
    await engine.startFileDrag([cloudFile("f1"), cloudFile("f2")]);
    started.send({ type: "started", transferId: started.items[0].transferId, destination: "/d/f1.txt" });
    const disposing = engine.dispose();
    await flush();
    expect(native.cancelled.sort()).toEqual([started.items[0].transferId, started.items[1].transferId].sort());
    started.send({ type: "finished", transferId: started.items[0].transferId, error: "transfer_cancelled" });
    started.send({ type: "finished", transferId: started.items[1].transferId, error: "transfer_cancelled" });
    await disposing;
    expect(items()).toEqual([expect.objectContaining({ id: started.items[0].transferId, status: "cancelled" })]);
  });

  it("a failing start_file_drag leaves nothing and throws its code", async () => {
    native.bridge.handle("start_file_drag", () => {
      throw "not_available";
    });
    await expect(engine.startFileDrag([cloudFile("f1")])).rejects.toEqual(new ApiError(0, "not_available"));
    expect(engine.pendingPromises.size).toBe(0);
    expect(items()).toEqual([]);
  });
});
