import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { idSchema } from "../api/fields";
import { errorMessage } from "../i18n/errorMessages";
import { withFakeShell } from "../shell/fakeBridge";
import type { EncryptionOptions } from "./engine";
import { flush } from "./testing/engineShell";
import {
  MiB,
  encryptedSize,
  cloudFile,
  identityOf,
  uploadService,
  uploadShell,
  userId,
  wrappedKey,
  type UploadShell,
} from "./testing/uploadShell";
import { UploadEngine, type UploadApi, type UploadOptions, type UploadRecord } from "./uploads";

withFakeShell();

let native: UploadShell;
let service: ReturnType<typeof uploadService>;
let engine: UploadEngine;

const plainFolder = { id: "folder-1", name: "Docs", encrypted: false };
const privateFolder = { id: "folder-2", name: "Private", encrypted: true };

function listing(folder: { id: string; name: string; encrypted: boolean } | null, files: unknown[] = []) {
  const full = folder && {
    ...folder,
    privacyLevel: folder.encrypted ? "private" : "standard",
    effectivePrivacyLevel: folder.encrypted ? "private" : "standard",
    protected: false,
  };
  return { folder: full, breadcrumbs: [], folders: [], files };
}

beforeEach(() => {
  vi.useFakeTimers();
  native = uploadShell();
  service = uploadService();
  const options: EncryptionOptions = { userId, ensureReady: async () => {}, onMissingKey: vi.fn() };
  engine = new UploadEngine(service.api as unknown as UploadApi, () => {}, options, undefined);
  service.api.items.mockImplementation(async (folderId?: string | null) =>
    listing(folderId === privateFolder.id ? privateFolder : folderId === plainFolder.id ? plainFolder : null),
  );
});

afterEach(async () => {
  native.keepRecords();
  void engine.dispose().catch(() => {});
  await flush();
  vi.useRealTimers();
  // Whatever happened, the journal never held a state an upload may not leave.
  expect(native.violations).toEqual([]);
});

const plain = (path = "/home/u/report.pdf", size = 1000): { path: string; name: string; size: number } => {
  native.sizes.set(path, size);
  return { path, name: path.split("/").pop()!, size };
};

const intoPlain: UploadOptions = { folderId: plainFolder.id, archive: false, encrypted: false };
const intoPrivate: UploadOptions = { folderId: privateFolder.id, archive: false, encrypted: true };

async function settle(job: { finished: Promise<void> }, step = 1000) {
  let done = false;
  void job.finished.then(() => (done = true));
  for (let i = 0; i < 2000 && !done; i += 1) await vi.advanceTimersByTimeAsync(step);
  expect(done).toBe(true);
}

async function until(condition: () => boolean) {
  for (let i = 0; i < 200 && !condition(); i += 1) await vi.advanceTimersByTimeAsync(0);
  expect(condition()).toBe(true);
}

const records = () => [...native.journal.values()];

describe("upload: reservation under a free name", () => {
  it("a conflict on the first 19 names reserves the 20th numbered name", async () => {
    service.api.reserveUpload.mockImplementation(async () => {
      if (service.api.reserveUpload.mock.calls.length < 20) throw new ApiError(409, "name_conflict");
      return { fileId: "file-20", contentId: "content-20", method: "single", encrypted: false };
    });
    const job = await engine.upload(plain(), intoPlain);
    const queuedId = records()[0]!.upload.fileId;
    await settle(job);
    const names = service.api.reserveUpload.mock.calls.map(([input]) => input.name);
    expect(names[0]).toBe("report.pdf");
    expect(names[19]).toBe("report (20).pdf");
    const requestIds = service.api.reserveUpload.mock.calls.map(([input]) => input.requestId);
    // The first name repeats the queued record's id; every other name has its own.
    expect(requestIds[0]).toBe(queuedId);
    expect(new Set(requestIds).size).toBe(20);
    expect(job.transfer).toMatchObject({ status: "done", name: "report (20).pdf" });
    expect(records()).toEqual([]);
  });

  it("a run started again from the same queued record repeats the request id of every name", async () => {
    // Names 1 and 2 are taken; the third name is reserved, then the run is cut off before its
    // record is written. A second run must ask the service with the same ids, so that the
    // service answers the reservation it already made instead of the run taking a fourth name.
    const seen: string[][] = [];
    service.api.reserveUpload.mockImplementation(async (input: any) => {
      if (!input.name.includes("(3)")) throw new ApiError(409, "name_conflict");
      return { fileId: "file-3", contentId: "content-3", method: "single", encrypted: false };
    });
    const first = await engine.upload(plain(), intoPlain);
    const queued = structuredClone(records()[0]!);
    await settle(first);
    seen.push(service.api.reserveUpload.mock.calls.map(([input]) => input.requestId));
    service.api.reserveUpload.mockClear();
    const again = await engine.upload(plain(), { ...intoPlain, record: queued });
    await settle(again);
    seen.push(service.api.reserveUpload.mock.calls.map(([input]) => input.requestId));
    expect(seen[0]).toHaveLength(3);
    expect(seen[1]).toEqual(seen[0]);
    expect(seen[0]![0]).toBe(queued.upload.fileId);
    expect(new Set(seen[0]).size).toBe(3);
    for (const id of seen[0]!) expect(idSchema.safeParse(id).success).toBe(true);
  });

  it("skipping at a conflict met while reserving ends the row as skipped, not uploaded", async () => {
    service.api.reserveUpload.mockRejectedValue(new ApiError(409, "name_conflict"));
    service.api.items.mockResolvedValue(listing(plainFolder, [cloudFile("f-old", "report.pdf")]));
    engine.setConflictResolver(async () => "skip", () => {});
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    expect(job.transfer).toMatchObject({ status: "done", skipped: true });
    expect(native.sends).toEqual([]);
    expect(records()).toEqual([]);
  });

  it("a conflict on the 20th name fails name_conflict, offers a retry and keeps the queued record", async () => {
    service.api.reserveUpload.mockRejectedValue(new ApiError(409, "name_conflict"));
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    expect(service.api.reserveUpload).toHaveBeenCalledTimes(20);
    expect(job.transfer).toMatchObject({ status: "error", canRetry: true, error: new ApiError(409, "name_conflict") });
    expect(records()).toMatchObject([{ queued: true, path: "/home/u/report.pdf" }]);
  });

  it.each([
    { status: 403, code: "forbidden", retry: false, queued: 0 },
    { status: 408, code: "request_timeout", retry: true, queued: 1 },
    { status: 409, code: "quota_busy", retry: true, queued: 1 },
  ])("a reservation answered $status: retry $retry, $queued queued record left", async ({ status, code, retry, queued }) => {
    service.api.reserveUpload.mockRejectedValue(new ApiError(status, code));
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    expect(job.transfer).toMatchObject({ status: "error", canRetry: retry, error: new ApiError(status, code) });
    expect(records()).toHaveLength(queued);
    expect(service.api.abortUpload).not.toHaveBeenCalled();
  });

  it("a retry after a 409 reuses the queued record's id as requestId and completes", async () => {
    service.api.reserveUpload.mockRejectedValueOnce(new ApiError(409, "quota_busy"));
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    const queuedId = records()[0]!.upload.fileId;
    engine.retry(job.transfer.id);
    await flush();
    const again = [...engine.jobs.values()].find((candidate) => candidate !== job)!;
    await settle(again);
    expect(again.transfer.status).toBe("done");
    expect(service.api.reserveUpload.mock.calls.map(([input]) => input.requestId)).toEqual([queuedId, queuedId]);
    expect(engine.jobs.has(job.transfer.id)).toBe(false);
    expect(records()).toEqual([]);
  });

  it("refuses an invalid name before anything is journalled", async () => {
    await expect(engine.upload(plain("/home/u/a\u0000b"), intoPlain)).rejects.toEqual(
      new ApiError(0, "upload_invalid_name"),
    );
    expect(native.bridge.sent("upload_journal_enqueue")).toEqual([]);
  });

  it("a plain upload into a folder that became private is refused before it is reserved", async () => {
    const job = await engine.upload(plain(), { ...intoPlain, folderId: privateFolder.id });
    await settle(job);
    expect(job.transfer.error).toEqual(new ApiError(0, "folder_encryption_changed"));
    expect(service.api.reserveUpload).not.toHaveBeenCalled();
  });
});

describe("upload: single body", () => {
  it("sends the durable source once reserved and completes, leaving nothing behind", async () => {
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    expect(job.transfer).toMatchObject({ status: "done", sent: 1000, size: 1000 });
    const [sent] = native.bridge.sent("upload_single");
    expect(sent).toMatchObject({ path: "/home/u/report.pdf", size: 1000, identity: identityOf("/home/u/report.pdf", 1000) });
    expect(service.api.reserveUpload.mock.calls[0]![0]).toMatchObject({ sha256: expect.any(String), folderId: "folder-1" });
    expect(records()).toEqual([]);
  });

  it("a second try meeting http_412 completes: the first try had stored the object", async () => {
    let tries = 0;
    native.bridge.handle("upload_single", () => {
      tries += 1;
      throw tries === 1 ? "http_403_request_expired" : "http_412_precondition_failed";
    });
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    expect(tries).toBe(2);
    expect(service.api.presignUpload).toHaveBeenCalledTimes(2);
    expect(job.transfer.status).toBe("done");
    expect(service.api.completeUpload).toHaveBeenCalledTimes(1);
  });

  it("a storage failure after the reservation aborts it and removes every record", async () => {
    native.bridge.handle("upload_single", () => {
      throw "http_400_bad_digest";
    });
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    expect(service.api.abortUpload).toHaveBeenCalledTimes(1);
    expect(job.transfer).toMatchObject({ status: "error", canRetry: true });
    expect(records()).toEqual([]);
  });

  it("a failed roll-back joins its text to the error and keeps the active record", async () => {
    native.bridge.handle("upload_single", () => {
      throw "http_400_bad_digest";
    });
    service.api.abortUpload.mockRejectedValue(new ApiError(500, "internal"));
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    expect(errorMessage(job.transfer.error)).toContain("Could not roll back the upload: ");
    expect(records()).toMatchObject([{ upload: { contentId: expect.any(String) } }]);
  });
});

describe("upload: encryption", () => {
  it("records the ciphertext and key before sending it, and discards the ciphertext when done", async () => {
    const job = await engine.upload(plain("/home/u/secret.bin", 5000), intoPrivate);
    await settle(job);
    expect(job.transfer).toMatchObject({ status: "done", size: encryptedSize(5000) });
    const [send] = native.sends;
    expect(send!.path).toMatch(/\.velun-enc$/);
    expect(native.discardedTemps).toEqual([send!.path]);
    expect(service.api.completeUpload.mock.calls[0]![2]).toBe(wrappedKey);
    expect(records()).toEqual([]);
  });

  it("dispose during an encrypted upload keeps the active record and the ciphertext", async () => {
    let release!: () => void;
    native.bridge.handle("upload_single", () => new Promise<void>((resolve) => (release = resolve)));
    const job = await engine.upload(plain("/home/u/secret.bin", 5000), intoPrivate);
    await until(() => native.bridge.sent("upload_single").length === 1);
    const sentPath = native.bridge.sent("upload_single")[0].path;
    const disposed = engine.dispose();
    release();
    await flush();
    await disposed;
    expect(native.discardedTemps).toEqual([]);
    expect(service.api.abortUpload).not.toHaveBeenCalled();
    expect(records()).toMatchObject([{ sourcePath: sentPath, wrappedKey }]);
    expect(native.temps.size).toBe(1);
    expect(job.transfer.status).not.toBe("done");
  });
});

describe("upload: parts", () => {
  const big = (size: number) => plain("/home/u/movie.mkv", size);
  const multipartReply = (size: number, partSize: number) => async (input: any) => ({
    fileId: "file-m",
    contentId: "content-m",
    method: "multipart",
    encrypted: input.encrypted,
    partSize,
    partCount: Math.ceil(size / partSize),
  });

  it("asks part URLs 100 at a time and completes with the sorted ETags", async () => {
    const size = 101 * MiB + 5;
    service.api.reserveUpload.mockImplementation(multipartReply(size, MiB));
    const job = await engine.upload(big(size), intoPlain);
    await settle(job);
    expect(job.transfer.status).toBe("done");
    expect(service.api.uploadParts.mock.calls.map(([, numbers]) => numbers.length)).toEqual([100, 2]);
    const parts = service.api.completeUpload.mock.calls[0]![1] as { partNumber: number }[];
    expect(parts).toHaveLength(102);
    expect(parts.map((part: any) => part.partNumber)).toEqual([...Array(102).keys()].map((i) => i + 1));
  });

  it("runs at most 4 parts of one file at once", async () => {
    const size = 12 * 16 * MiB;
    service.api.reserveUpload.mockImplementation(multipartReply(size, 16 * MiB));
    let running = 0;
    let most = 0;
    native.bridge.handle("upload_part", async (args: any) => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((resolve) => setTimeout(resolve, 10));
      running -= 1;
      return `etag-${args.offset}`;
    });
    const job = await engine.upload(big(size), intoPlain);
    await settle(job, 10);
    expect(job.transfer.status).toBe("done");
    expect(most).toBe(4);
  });

  it("a part whose URL expired once is presigned alone and sent again", async () => {
    const size = 8 * 16 * MiB;
    service.api.reserveUpload.mockImplementation(multipartReply(size, 16 * MiB));
    let failed = false;
    native.bridge.handle("upload_part", (args: any) => {
      if (args.offset === 16 * MiB && !failed) {
        failed = true;
        throw "http_403_access_denied";
      }
      return `etag-${args.offset}`;
    });
    const job = await engine.upload(big(size), intoPlain);
    await settle(job);
    expect(job.transfer.status).toBe("done");
    expect(service.api.uploadParts.mock.calls.map(([, numbers]) => numbers)).toContainEqual([2]);
  });

  it("the same part expiring twice fails the file and cancels its running parts", async () => {
    const size = 8 * 16 * MiB;
    service.api.reserveUpload.mockImplementation(multipartReply(size, 16 * MiB));
    const hanging = new Set<string>();
    native.bridge.handle("upload_part", (args: any) => {
      if (args.offset === 16 * MiB) throw "http_403_access_denied";
      hanging.add(args.transferId);
      return native.hang(args.transferId);
    });
    const job = await engine.upload(big(size), intoPlain);
    await settle(job);
    expect(job.transfer).toMatchObject({ status: "error", error: new ApiError(0, "http_403_access_denied") });
    // The other three parts of its window were running and are cancelled.
    expect(hanging.size).toBe(3);
    for (const id of hanging) expect(native.cancelled).toContain(id);
    expect(service.api.abortUpload).toHaveBeenCalledWith("file-m", "content-m");
    expect(records()).toEqual([]);
  });

  it("a part failing for good ends the file at once while a sibling waits out a storage Retry-After of an hour", async () => {
    const size = 8 * 16 * MiB;
    service.api.reserveUpload.mockImplementation(multipartReply(size, 16 * MiB));
    native.bridge.handle("upload_part", (args: any) => {
      if (args.offset === 0) throw { status: 503, code: "http_503_slow_down", retryAfter: "3600" };
      if (args.offset === 16 * MiB) return new Promise((_resolve, reject) => setTimeout(() => reject("http_400_bad_request"), 10));
      return native.hang(args.transferId);
    });
    const job = await engine.upload(big(size), intoPlain);
    const started = Date.now();
    await settle(job, 10);
    expect(job.transfer).toMatchObject({ status: "error", error: new ApiError(0, "http_400_bad_request") });
    expect(Date.now() - started).toBeLessThan(60_000);
  });

  it.each([
    ["a part size of 1 byte for a 200 MiB file", 1, 200 * MiB],
    ["a part size of 0", 0, 1],
    ["a fractional part size", 16 * MiB + 0.5, 8],
    ["a part count that does not match the size", 16 * MiB, 3],
  ])("refuses %s as an invalid response before building the parts", async (_label, partSize, partCount) => {
    const size = 120 * MiB;
    service.api.reserveUpload.mockImplementation(async (input: any) => ({
      fileId: "file-m",
      contentId: "content-m",
      method: "multipart",
      encrypted: input.encrypted,
      partSize,
      partCount,
    }));
    const job = await engine.upload(big(size), intoPlain);
    await settle(job);
    expect(job.transfer).toMatchObject({ status: "error", error: new ApiError(200, "invalid_response") });
    expect(native.bridge.sent("upload_part")).toEqual([]);
  });

  it("resumes a record holding 3 parts: only the others are sent, the 3 count as sent", async () => {
    const size = 8 * 16 * MiB;
    const path = "/home/u/movie.mkv";
    native.sizes.set(path, size);
    const identity = identityOf(path, size);
    const record: UploadRecord = {
      queuedId: "queued-old",
      upload: { fileId: "file-m", contentId: "content-m", method: "multipart", encrypted: false, partSize: 16 * MiB, partCount: 8 },
      path,
      name: "movie.mkv",
      identity,
      folderId: plainFolder.id,
      archive: false,
      parts: [1, 4, 7].map((partNumber) => ({ partNumber, etag: `old-${partNumber}` })),
      sourcePath: path,
      sourceIdentity: identity,
    };
    native.journal.set("content-m", structuredClone(record));
    let sentDuring = 0;
    native.bridge.handle("upload_part", (args: any) => {
      sentDuring = Math.max(sentDuring, engine.jobs.get(job.transfer.id)!.transfer.sent);
      return `etag-${args.offset}`;
    });
    const job = await engine.upload({ path, name: "movie.mkv", size }, { ...intoPlain, record });
    await settle(job);
    const sentOffsets = native.bridge.sent("upload_part").map((args) => args.offset / (16 * MiB) + 1);
    expect(sentOffsets.sort()).toEqual([2, 3, 5, 6, 8]);
    expect(sentDuring).toBeGreaterThanOrEqual(3 * 16 * MiB);
    expect(service.api.completeUpload.mock.calls[0]![1]).toEqual(
      [1, 2, 3, 4, 5, 6, 7, 8].map((n) => ({ partNumber: n, etag: [1, 4, 7].includes(n) ? `old-${n}` : `etag-${(n - 1) * 16 * MiB}` })),
    );
    expect(service.api.reserveUpload).not.toHaveBeenCalled();
    expect(records()).toEqual([]);
  });

  it("a resumed record the service already completed ends done without sending", async () => {
    const path = "/home/u/movie.mkv";
    native.sizes.set(path, 500);
    const identity = identityOf(path, 500);
    const record: UploadRecord = {
      upload: { fileId: "file-r", contentId: "content-r", method: "single", encrypted: false },
      path,
      name: "movie.mkv",
      identity,
      archive: false,
      parts: [],
      sourcePath: path,
      sourceIdentity: identity,
    };
    native.journal.set("content-r", record);
    service.api.uploadState.mockResolvedValue({ status: "ready", file: { id: "file-r", size: 500 } });
    const job = await engine.upload({ path, name: "movie.mkv", size: 500 }, { ...intoPlain, record });
    await settle(job);
    expect(job.transfer).toMatchObject({ status: "done", sent: 500 });
    expect(native.sends).toEqual([]);
    expect(records()).toEqual([]);
  });
});

describe("upload: completion", () => {
  it("transport failures for 5 minutes: the window restarts after each wait online, then completes", async () => {
    const start = Date.now();
    const down = () => Date.now() - start < 300_000;
    service.api.completeUpload.mockImplementation(async (fileId: string) => {
      if (down()) throw new ApiError(0, "network");
      return { id: fileId, name: "report.pdf", size: 1000 };
    });
    service.api.uploadState.mockImplementation(async () => {
      if (down()) throw new ApiError(0, "network");
      return { status: "pending" };
    });
    service.api.probe.mockImplementation(async () => {
      if (down()) throw new ApiError(0, "network");
    });
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    expect(job.transfer.status).toBe("done");
    expect(Date.now() - start).toBeGreaterThanOrEqual(300_000);
    expect(service.api.abortUpload).not.toHaveBeenCalled();
  });

  it("'pending' for 120 s: aborted, records removed, the retry reserves with a fresh requestId", async () => {
    service.api.completeUpload.mockRejectedValue(new ApiError(409, "upload_incomplete"));
    const job = await engine.upload(plain(), intoPlain);
    const firstId = records()[0]!.upload.fileId;
    await settle(job);
    expect(service.api.abortUpload).toHaveBeenCalledTimes(1);
    expect(job.transfer).toMatchObject({ status: "error", canRetry: true, error: new ApiError(409, "upload_incomplete") });
    expect(records()).toEqual([]);

    service.api.completeUpload.mockImplementation(async (fileId: string) => ({ id: fileId, name: "report.pdf", size: 1000 }));
    engine.retry(job.transfer.id);
    await flush();
    const again = [...engine.jobs.values()].find((candidate) => candidate !== job)!;
    await settle(again);
    expect(again.transfer.status).toBe("done");
    const requestIds = service.api.reserveUpload.mock.calls.map(([input]) => input.requestId);
    expect(requestIds).toHaveLength(2);
    expect(requestIds[1]).not.toBe(firstId);
    expect(records()).toEqual([]);
  });

  it("a failure while completing keeps the active record and the ciphertext for a resume", async () => {
    service.api.completeUpload.mockRejectedValue(new ApiError(500, "internal"));
    service.api.uploadState.mockRejectedValue(new ApiError(500, "internal"));
    const job = await engine.upload(plain("/home/u/secret.bin", 5000), intoPrivate);
    await settle(job);
    expect(job.transfer).toMatchObject({ status: "error", canRetry: true });
    expect(service.api.abortUpload).not.toHaveBeenCalled();
    const [record] = records();
    expect(record).toMatchObject({ wrappedKey, upload: { encrypted: true } });
    expect(native.temps).toEqual(new Set([record!.sourcePath]));
    expect(native.discardedTemps).toEqual([]);
  });

  it("a completion failure answered 'ready' by the state returns the stored file", async () => {
    service.api.completeUpload.mockRejectedValue(new ApiError(0, "request_timeout"));
    service.api.uploadState.mockResolvedValue({ status: "ready", file: { id: "x", size: 1000 } });
    const job = await engine.upload(plain(), intoPlain);
    await settle(job);
    expect(job.transfer.status).toBe("done");
    expect(service.api.completeUpload).toHaveBeenCalledTimes(1);
  });
});

describe("upload: lease", () => {
  it("a failed renewal shows its text on the active row and is renewed 300 s later", async () => {
    let release!: () => void;
    native.bridge.handle("upload_single", () => new Promise<void>((resolve) => (release = resolve)));
    service.api.renewUpload.mockRejectedValueOnce(new ApiError(503, "unavailable"));
    const job = await engine.upload(plain(), intoPlain);
    await flush();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(service.api.renewUpload).toHaveBeenCalledTimes(1);
    expect(job.transfer.status).toBe("active");
    expect(errorMessage(job.transfer.error)).toMatch(/^Could not renew the upload lease, will retry: /);
    await vi.advanceTimersByTimeAsync(299_000);
    expect(service.api.renewUpload).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(service.api.renewUpload).toHaveBeenCalledTimes(2);
    release();
    await settle(job);
    expect(job.transfer).toMatchObject({ status: "done" });
    expect(job.transfer.error).toBeUndefined();
    // Stopped with the job.
    await vi.advanceTimersByTimeAsync(600_000);
    expect(service.api.renewUpload).toHaveBeenCalledTimes(2);
  });
});

describe("upload: cancellation", () => {
  it("the user's cancel after the reservation aborts it and leaves no record", async () => {
    native.bridge.handle("upload_single", (args: any) => native.hang(args.transferId));
    const job = await engine.upload(plain(), intoPlain);
    await until(() => native.bridge.sent("upload_single").length === 1);
    await engine.cancel(job.transfer.id);
    await settle(job);
    expect(job.transfer.status).toBe("cancelled");
    expect(service.api.abortUpload).toHaveBeenCalledTimes(1);
    expect(records()).toEqual([]);
  });
});
