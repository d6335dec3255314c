import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { withFakeShell } from "../shell/fakeBridge";
import { AssistantCopyRequired } from "./errors";
import { flush } from "./testing/engineShell";
import { cloudFile, encryptedSize, sha, uploadService, uploadShell, userId, version, type UploadShell } from "./testing/uploadShell";
import type { UploadApi } from "./uploads";
import { VersionEngine } from "./versions";

withFakeShell();

let native: UploadShell;
let service: ReturnType<typeof uploadService>;
let engine: VersionEngine;

beforeEach(() => {
  vi.useFakeTimers();
  native = uploadShell();
  service = uploadService();
  engine = new VersionEngine(service.api as unknown as UploadApi, () => {}, {
    userId,
    ensureReady: async () => {},
    onMissingKey: () => {},
  });
});

afterEach(async () => {
  native.keepRecords();
  void engine.dispose().catch(() => {});
  await flush();
  vi.useRealTimers();
  expect(native.violations).toEqual([]);
});

// Runs the call while time passes.
async function outcome<T>(promise: Promise<T>): Promise<{ value?: T; error?: unknown }> {
  let result: { value?: T; error?: unknown } | null = null;
  promise.then(
    (value) => (result = { value }),
    (error: unknown) => (result = { error }),
  );
  for (let i = 0; i < 500 && result === null; i += 1) await vi.advanceTimersByTimeAsync(1000);
  expect(result).not.toBeNull();
  return result!;
}

const records = () => [...native.journal.values()];
const known = { id: "f1", name: "a.txt", currentVersionId: "f1-v1" };
// What the fake native side answers for this path's fingerprint.
const localPath = "/home/u/a.txt";
const localSha = sha(localPath.length % 2 ? "a" : "b");

describe("newer versions", () => {
  it("equal content stores nothing, reports unchanged and removes the queued record", async () => {
    native.sizes.set(localPath, 100);
    service.api.listVersions.mockResolvedValue({
      versions: [version("f1-v1", "f1", { sha256: localSha })],
      currentVersionId: "f1-v1",
      nextCursor: null,
    });
    const { value, error } = await outcome(engine.uploadNewVersion(known, localPath));
    expect(error).toBeUndefined();
    expect(value).toMatchObject({ status: "unchanged", file: { id: "f1" } });
    expect(native.bridge.sent("upload_journal_enqueue")).toHaveLength(1);
    expect(records()).toEqual([]);
    expect(service.api.reserveVersion).not.toHaveBeenCalled();
    expect(engine.getSnapshot()[0]).toMatchObject({ status: "done", unchanged: true });
  });

  it("a version the service cannot compare is staged, compared and discarded", async () => {
    native.sizes.set(localPath, 100);
    native.stagedSha = () => localSha;
    service.api.listVersions.mockResolvedValue({
      versions: [version("f1-v1", "f1", { privacyLevel: "private", processingAllowed: false, sha256: null })],
      currentVersionId: "f1-v1",
      nextCursor: null,
    });
    const { value } = await outcome(engine.uploadNewVersion(known, localPath));
    expect(value?.status).toBe("unchanged");
    const [staged] = native.bridge.sent("prepare_version_source");
    expect(staged).toMatchObject({ expectedSize: 100, protection: { userId, fileId: "f1" } });
    expect(native.discardedSources).toHaveLength(1);
  });

  it("a current version moved on another device fails version_conflict before any byte", async () => {
    native.sizes.set(localPath, 100);
    service.api.fileState.mockResolvedValue({ file: cloudFile("f1", "a.txt", { currentVersionId: "f1-v2" }), folderId: null, deleted: false });
    const { error } = await outcome(engine.uploadNewVersion(known, localPath));
    expect(error).toEqual(new ApiError(409, "version_conflict"));
    expect(native.bridge.sent("upload_journal_enqueue")).toEqual([]);
    expect(native.sends).toEqual([]);
  });

  it("a reservation refused as moved meanwhile sends nothing either", async () => {
    native.sizes.set(localPath, 100);
    service.api.reserveVersion.mockRejectedValue(new ApiError(409, "version_conflict"));
    const { error } = await outcome(engine.uploadNewVersion(known, localPath));
    expect(error).toEqual(new ApiError(409, "version_conflict"));
    expect(native.sends).toEqual([]);
  });

  it("uploads a changed file as a version and reports uploaded", async () => {
    native.sizes.set(localPath, 100);
    const { value } = await outcome(engine.uploadNewVersion(known, localPath));
    expect(value?.status).toBe("uploaded");
    expect(service.api.reserveVersion.mock.calls[0]![1]).toMatchObject({
      expectedCurrentVersionId: "f1-v1",
      size: 100,
      encrypted: false,
      sha256: localSha,
    });
    expect(native.sends).toHaveLength(1);
    expect(records()).toEqual([]);
  });
});

describe("restores", () => {
  const old = { id: "f1-v0", fileId: "f1", size: 100, privacyLevel: "standard" };

  it("a restore answered 'ready' sends nothing and leaves no staged file", async () => {
    service.api.reserveRestoreVersion.mockImplementation(async () => ({
      status: "ready",
      file: cloudFile("f1", "a.txt"),
      version: version("f1-v9", "f1", { size: 100 }),
    }));
    const { value, error } = await outcome(engine.restoreVersion(known, old));
    expect(error).toBeUndefined();
    expect(value?.status).toBe("uploaded");
    expect(native.sends).toEqual([]);
    expect(native.discardedSources).toHaveLength(1);
    expect(records()).toEqual([]);
  });

  it("an encrypted old version is staged decrypted, encrypted anew, sent, and nothing is left", async () => {
    const secret = { ...old, privacyLevel: "private" };
    service.api.fileState.mockResolvedValue({
      file: cloudFile("f1", "a.txt", { encrypted: true, privacyLevel: "private" }),
      folderId: null,
      deleted: false,
    });
    service.api.downloadVersion.mockImplementation(async (fileId: string, versionId: string) => ({
      url: `https://storage.test/${fileId}/${versionId}`,
      expiresAt: Date.now() + 3_600_000,
      encrypted: true,
      contentId: versionId,
      wrappedKey: `v1.${"B".repeat(96)}`,
      fileName: "a.txt",
      size: 100,
      number: 1,
    }));
    const { value, error } = await outcome(engine.restoreVersion(known, secret));
    expect(error).toBeUndefined();
    expect(value?.status).toBe("uploaded");
    expect(native.bridge.sent("prepare_version_source")[0]).toMatchObject({
      encryption: { userId, contentId: "f1-v0" },
    });
    expect(service.api.reserveRestoreVersion.mock.calls[0]![2]).toMatchObject({ size: encryptedSize(100), encrypted: true });
    expect(native.sends[0]!.path).toMatch(/\.velun-enc$/);
    expect([...native.sizes.keys()].filter((path) => path.endsWith(".velun-version"))).toEqual([]);
    expect(native.temps.size).toBe(0);
  });

  it("a retryable failure after the reservation re-queues the restore with its staged file, and the retry completes", async () => {
    let puts = 0;
    native.bridge.handle("upload_single", () => {
      puts += 1;
      if (puts === 1) throw "http_400_bad_request";
    });
    const { error } = await outcome(engine.restoreVersion(known, old));
    expect(error).toEqual(new ApiError(0, "http_400_bad_request"));
    expect(service.api.abortUpload).toHaveBeenCalledTimes(1);
    const staged = native.bridge.sent("prepare_version_source").length;
    expect(records()).toMatchObject([
      { queued: true, ownedVersionSource: true, versionIntent: { fileId: "f1", sourceVersionId: "f1-v0" } },
    ]);
    // The dropped reservation's request id is not what a resume after a restart sends.
    const aborted = service.api.reserveRestoreVersion.mock.calls[0]![2].requestId;
    expect(records()[0]!.versionIntent!.requestId).not.toBe(aborted);
    expect(native.discardedSources).toEqual([]);

    const failed = engine.getSnapshot().find((item) => item.direction === "upload")!;
    expect(failed.canRetry).toBe(true);
    engine.retry(failed.id);
    for (let i = 0; i < 50; i += 1) await vi.advanceTimersByTimeAsync(1000);
    expect(engine.getSnapshot().filter((item) => item.direction === "upload").map((item) => item.status)).toEqual(["done"]);
    // The staged file was uploaded again, not staged anew, and is gone now.
    expect(native.bridge.sent("prepare_version_source")).toHaveLength(staged);
    expect(native.discardedSources).toHaveLength(1);
    expect(records()).toEqual([]);
  });

  it("quitting keeps a retryable restore's queued record and staged file; only the user's cancel removes them", async () => {
    service.api.reserveRestoreVersion.mockRejectedValue(new ApiError(409, "quota_busy"));
    const { error } = await outcome(engine.restoreVersion(known, old));
    expect(error).toEqual(new ApiError(409, "quota_busy"));
    const failed = engine.getSnapshot().find((item) => item.direction === "upload")!;
    expect(failed).toMatchObject({ status: "error", canRetry: true });
    expect(records()).toMatchObject([{ queued: true, ownedVersionSource: true }]);

    await engine.dispose();
    expect(records()).toMatchObject([{ queued: true, ownedVersionSource: true }]);
    expect(native.discardedSources).toEqual([]);
  });

  it("cancelling a failed restore removes its queued record and staged file", async () => {
    service.api.reserveRestoreVersion.mockRejectedValue(new ApiError(409, "quota_busy"));
    await outcome(engine.restoreVersion(known, old));
    const failed = engine.getSnapshot().find((item) => item.direction === "upload")!;
    await engine.cancel(failed.id);
    expect(records()).toEqual([]);
    expect(native.discardedSources).toHaveLength(1);
    expect(engine.getSnapshot().find((item) => item.id === failed.id)?.status).toBe("cancelled");
  });

  it("a retry of a restore whose staged file encryption consumed stages the old version again", async () => {
    service.api.fileState.mockResolvedValue({
      file: cloudFile("f1", "a.txt", { encrypted: true, privacyLevel: "private" }),
      folderId: null,
      deleted: false,
    });
    let puts = 0;
    native.bridge.handle("upload_single", () => {
      puts += 1;
      if (puts === 1) throw "http_400_bad_request";
    });
    const { error } = await outcome(engine.restoreVersion(known, { ...old, privacyLevel: "private" }));
    expect(error).toEqual(new ApiError(0, "http_400_bad_request"));
    // Nothing references the consumed staged file: no record is left.
    expect(records()).toEqual([]);
    const failed = engine.getSnapshot().find((item) => item.direction === "upload")!;
    engine.retry(failed.id);
    for (let i = 0; i < 50; i += 1) await vi.advanceTimersByTimeAsync(1000);
    expect(native.bridge.sent("prepare_version_source")).toHaveLength(2);
    expect(engine.getSnapshot().filter((item) => item.direction === "upload").map((item) => item.status)).toEqual(["done"]);
    expect([...native.sizes.keys()].filter((path) => path.endsWith(".velun-version"))).toEqual([]);
    expect(native.temps.size).toBe(0);
    expect(records()).toEqual([]);
  });

  it("refuses a version of another file", async () => {
    await expect(engine.restoreVersion(known, { ...old, fileId: "f2" })).rejects.toEqual(new ApiError(404, "not_found"));
  });
});

describe("assistant uploads", () => {
  const local = { path: "/granted/notes.txt", name: "notes.txt", size: 100 };
  const fingerprint = sha("e");

  function serviceLists(encrypted: boolean) {
    service.api.items.mockImplementation(async () => {
      const files = [...service.reservations.entries()].map(([fileId, reserved]) =>
        cloudFile(fileId, reserved.name, {
          size: reserved.size,
          encrypted,
          privacyLevel: encrypted ? "private" : "standard",
          currentVersionId: contentIds.get(fileId)!,
        }),
      );
      const folder = {
        id: "folder-a",
        name: "A",
        encrypted,
        privacyLevel: encrypted ? "private" : "standard",
        effectivePrivacyLevel: encrypted ? "private" : "standard",
        protected: false,
      };
      return { folder, breadcrumbs: [], folders: [], files };
    });
  }
  const contentIds = new Map<string, string>();

  beforeEach(() => {
    contentIds.clear();
    native.sizes.set(local.path, local.size);
    const reserve = service.api.reserveUpload.getMockImplementation()!;
    service.api.reserveUpload.mockImplementation(async (input: any) => {
      const reply = await reserve(input);
      contentIds.set(reply.fileId, reply.contentId);
      return reply;
    });
    native.bridge.handle("assistant_fingerprint", () => fingerprint);
    native.bridge.handle("assistant_record_copy", () => null);
    service.api.lookupHashes.mockImplementation(async (hashes: string[]) => ({
      matches: [{ sha256: hashes[0], files: [...contentIds.keys()].map((id) => ({ id, name: "notes.txt", folderId: "folder-a", path: "/A" })) }],
    }));
  });

  it("into a standard folder: checked by listing, hash lookup and a new fingerprint, then recorded", async () => {
    serviceLists(false);
    const { value, error } = await outcome(engine.uploadAssistant(local, { id: "folder-a", encrypted: false }, null, "op-1", "act-1"));
    expect(error).toBeUndefined();
    expect(value).toMatchObject({ path: local.path, localSize: 100, storedSize: 100, encrypted: false, sha256: fingerprint });
    expect(service.api.lookupHashes).toHaveBeenCalledWith([fingerprint]);
    expect(native.bridge.sent("assistant_record_copy")).toEqual([{ path: local.path, sha256: fingerprint, activityId: "act-1" }]);
    expect(native.bridge.sent("assistant_fingerprint")).toHaveLength(2);
  });

  it("into an encrypted folder: no hash lookup, the stored size is the ciphertext's", async () => {
    serviceLists(true);
    const { value, error } = await outcome(engine.uploadAssistant(local, { id: "folder-a", encrypted: true }, null, "op-1", null));
    expect(error).toBeUndefined();
    expect(value).toMatchObject({ encrypted: true, storedSize: encryptedSize(100), localSize: 100 });
    expect(service.api.lookupHashes).not.toHaveBeenCalled();
  });

  it("a file changed after its upload fails assistant_file_changed, naming the written file", async () => {
    serviceLists(false);
    let calls = 0;
    native.bridge.handle("assistant_fingerprint", () => (++calls === 1 ? fingerprint : sha("f")));
    const { error } = await outcome(engine.uploadAssistant(local, { id: "folder-a", encrypted: false }, null, "op-1", null));
    expect(error).toBeInstanceOf(AssistantCopyRequired);
    const required = error as AssistantCopyRequired;
    expect(required.file).toEqual({ id: [...contentIds.keys()][0], name: "notes.txt" });
    expect(required.cause).toEqual(new ApiError(0, "assistant_file_changed"));
  });

  it("progress of the operation counts its jobs and changes its token as they advance", async () => {
    serviceLists(false);
    const before = engine.assistantProgress("op-1");
    expect(before).toMatchObject({ filesTotal: 0, active: false });
    let release!: () => void;
    native.bridge.handle("upload_single", () => new Promise<void>((resolve) => (release = resolve)));
    const pending = engine.uploadAssistant(local, { id: "folder-a", encrypted: false }, null, "op-1", null);
    await flush();
    const during = engine.assistantProgress("op-1");
    expect(during).toMatchObject({ filesTotal: 1, filesDone: 0, active: true });
    release();
    await outcome(pending);
    const after = engine.assistantProgress("op-1");
    expect(after).toMatchObject({ filesDone: 1, filesTotal: 1, bytesDone: 100, bytesTotal: 100, active: false });
    expect(after.token).not.toBe(during.token);
  });
});
