import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { walkCloudFolder, listFolderFiles, type FolderListing } from "./cloudTree";
import {
  AssistantCopyRequired,
  checkPresignedHeaders,
  isExpiredUrlError,
  isPreconditionFailed,
  normalizeTransferError,
  UploadAborted,
} from "./errors";
import { ConcurrencyLimiter, serializedRefresh } from "./limiter";
import { copyName } from "./names";
import { parseRetryAfter, transferBackoff, transferSleep } from "./retryTiming";
import { splitParts } from "./sizes";

const utf8 = (text: string) => new TextEncoder().encode(text).length;

describe("splitParts", () => {
  it.each<[number, number | undefined, { partNumber: number; offset: number; length: number }[]]>([
    [0, undefined, []],
    [104_857_600, undefined, []],
    [
      104_857_601,
      undefined,
      [
        { partNumber: 1, offset: 0, length: 67_108_864 },
        { partNumber: 2, offset: 67_108_864, length: 37_748_737 },
      ],
    ],
    [
      104_857_601 + 2 * 67_108_864 - 1,
      67_108_864,
      [
        { partNumber: 1, offset: 0, length: 67_108_864 },
        { partNumber: 2, offset: 67_108_864, length: 67_108_864 },
        { partNumber: 3, offset: 134_217_728, length: 67_108_864 },
        { partNumber: 4, offset: 201_326_592, length: 37_748_736 },
      ],
    ],
  ])("%d bytes in parts of %s", (size, partSize, parts) => {
    expect(splitParts(size, partSize)).toEqual(parts);
  });

  it("cuts a large file into parts that cover it once", () => {
    const size = 10 * 67_108_864 + 5;
    const parts = splitParts(size, 50_000_000);
    expect(parts.reduce((sum, part) => sum + part.length, 0)).toBe(size);
    parts.forEach((part, index) => {
      expect(part.partNumber).toBe(index + 1);
      expect(part.offset).toBe(index * 50_000_000);
    });
  });

  it.each<[number, number]>([
    [-1, 67_108_864],
    [1.5, 67_108_864],
    [Number.NaN, 67_108_864],
    [2 ** 53, 67_108_864],
    [200_000_000, 0],
    [200_000_000, -5],
    [200_000_000, 0.5],
  ])("size %d with part size %d throws invalid_file_size", (size, partSize) => {
    expect(() => splitParts(size, partSize)).toThrow("invalid_file_size");
  });
});

describe("transferBackoff", () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [5, 32_000],
    [6, 60_000],
    [40, 60_000],
  ])("attempt %d waits %d ms", (attempt, ms) => {
    expect(transferBackoff(attempt)).toBe(ms);
  });
});

describe("parseRetryAfter", () => {
  const now = Date.parse("2026-03-01T12:00:00Z");
  const httpDate = (offsetMs: number) => new Date(now + offsetMs).toUTCString();

  it.each<[string, string | null | undefined, number]>([
    ["seconds", "120", 120_000],
    ["zero seconds", "0", 1000],
    ["padded seconds", " 7 ", 7000],
    ["a word", "soon", 300_000],
    ["absent", undefined, 300_000],
    ["empty", "", 300_000],
    ["negative", "-5", 300_000],
    ["fraction", "1.5", 300_000],
    ["a date 30 s ahead", httpDate(30_000), 30_000],
    ["a past date", httpDate(-3_600_000), 1000],
    ["a date in another form", new Date(now + 30_000).toISOString(), 300_000],
    ["eleven nines", "99999999999", 2_147_483_647],
    ["a number too large for a double", "9".repeat(400), 2_147_483_647],
  ])("%s", (_label, value, ms) => {
    expect(parseRetryAfter(value, now)).toBe(ms);
  });
});

describe("transferSleep", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("resolves after the wait and leaves no listener behind", async () => {
    const controller = new AbortController();
    const remove = vi.spyOn(controller.signal, "removeEventListener");
    let done = false;
    const sleeping = transferSleep(1000, controller.signal).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await sleeping;
    expect(remove).toHaveBeenCalledWith("abort", expect.any(Function));
  });

  it("rejects transfer_cancelled at once or when aborted, clearing its timer", async () => {
    const aborted = AbortSignal.abort();
    await expect(transferSleep(1000, aborted)).rejects.toThrow("transfer_cancelled");
    const controller = new AbortController();
    const sleeping = transferSleep(60_000, controller.signal);
    controller.abort();
    await expect(sleeping).rejects.toThrow("transfer_cancelled");
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("copyName", () => {
  it.each<[string, number, string]>([
    ["a.txt", 2, "a (2).txt"],
    ["a (9).txt", 3, "a (11).txt"],
    ["Report (2).pdf", 2, "Report (3).pdf"],
    [".env", 2, ".env (2)"],
    ["archive.tar.gz", 4, "archive.tar (4).gz"],
    ["noext", 2, "noext (2)"],
    ["a (09).txt", 2, "a (09) (2).txt"],
    ["a(3).txt", 2, "a(3) (2).txt"],
    ["a (0).txt", 2, "a (1).txt"],
    [`a (${"9".repeat(30)}).txt`, 2, `a (1${"0".repeat(30)}).txt`],
  ])("(%s, %d) -> %s", (name, n, expected) => {
    expect(copyName(name, n)).toBe(expected);
  });

  it("cuts a long base so the name is exactly 255 bytes", () => {
    const name = copyName(`${"x".repeat(300)}.pdf`, 2);
    expect(utf8(name)).toBe(255);
    expect(name.endsWith("x (2).pdf")).toBe(true);
  });

  it("never splits a multi-byte character", () => {
    // 4-byte emoji: 247 bytes of room hold 61 whole ones (244 bytes).
    const name = copyName(`${"😀".repeat(100)}.pdf`, 2);
    expect(name).toBe(`${"😀".repeat(61)} (2).pdf`);
    expect(utf8(name)).toBeLessThanOrEqual(255);
    expect(name).not.toMatch(/\uFFFD/);
  });

  it.each<[string, string]>([
    ["an extension that leaves no room", `a.${"e".repeat(250)}`],
    ["a base that is only the number", " (3).txt"],
  ])("throws invalid_file_name for %s", (_label, name) => {
    expect(() => copyName(name, 2)).toThrow("invalid_file_name");
  });
});

describe("ConcurrencyLimiter", () => {
  it.each([0, 1.5, -1, Number.NaN])("a limit of %d throws invalid_queue_limit", (limit) => {
    expect(() => new ConcurrencyLimiter(limit)).toThrow("invalid_queue_limit");
  });

  it("runs six of ten at once, starts the rest in call order, and frees the slot of a throwing job", async () => {
    const limiter = new ConcurrencyLimiter(6);
    const started: number[] = [];
    const finishers: (() => void)[] = [];
    const results = Array.from({ length: 10 }, (_, index) =>
      limiter.run(() => {
        started.push(index);
        if (index === 0) throw new Error("boom");
        return new Promise<number>((resolve) => finishers.push(() => resolve(index)));
      }),
    );
    await expect(results[0]).rejects.toThrow("boom");
    await Promise.resolve();
    // Job 0 threw at once: its slot went to job 6.
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(limiter.active).toBe(6);
    finishers[3]!();
    await expect(results[4]).resolves.toBe(4);
    await Promise.resolve();
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    while (finishers.length > 0) {
      finishers.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await expect(Promise.all(results.slice(1))).resolves.toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(limiter.active).toBe(0);
  });
});

describe("serializedRefresh", () => {
  it("turns three calls during a run into one more run that all three share", async () => {
    const runs: { resolve: (value: number) => void; reject: (reason: unknown) => void }[] = [];
    const refresh = serializedRefresh(
      () => new Promise<number>((resolve, reject) => runs.push({ resolve, reject })),
    );
    const first = refresh();
    const later = [refresh(), refresh(), refresh()];
    expect(runs).toHaveLength(1);
    runs[0]!.reject(new Error("listing failed"));
    await expect(first).rejects.toThrow("listing failed");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(runs).toHaveLength(2);
    runs[1]!.resolve(7);
    await expect(Promise.all(later)).resolves.toEqual([7, 7, 7]);
    // Idle again: the next call starts a run of its own at once.
    void refresh();
    expect(runs).toHaveLength(3);
  });

  it("a call made just as the further run begins waits for a run after it", async () => {
    let count = 0;
    const release: (() => void)[] = [];
    const refresh = serializedRefresh(() => {
      count += 1;
      return new Promise<void>((resolve) => release.push(resolve));
    });
    void refresh();
    const second = refresh();
    release[0]!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(count).toBe(2);
    const third = refresh();
    expect(count).toBe(2);
    release[1]!();
    await second;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(count).toBe(3);
    release[2]!();
    await third;
  });
});

describe("checkPresignedHeaders", () => {
  it("passes the storage's own headers in any case and keeps their keys", () => {
    const headers = { "Content-Type": "text/plain", "X-Amz-Meta-Tag": "a", "content-md5": "x", "If-None-Match": "*" };
    expect(checkPresignedHeaders(headers)).toBe(headers);
    expect(checkPresignedHeaders()).toEqual({});
  });

  it.each(["host", "Authorization", "x-amzfoo"])("refuses %s with storage_error", (key) => {
    const check = () => checkPresignedHeaders({ [key]: "v" });
    expect(check).toThrow(ApiError);
    expect(check).toThrow(expect.objectContaining({ status: 0, code: "storage_error" }));
  });
});

describe("error helpers", () => {
  it("normalizes codes and aggregates, and passes anything else through", () => {
    expect(normalizeTransferError("download_failed")).toEqual(new ApiError(0, "download_failed"));
    const other = new Error("x");
    expect(normalizeTransferError(other)).toBe(other);
    const aggregate = normalizeTransferError(new AggregateError([new Error("plain"), "upload_failed"])) as AggregateError & {
      code: string;
    };
    expect(aggregate.code).toBe("upload_failed");
    expect(aggregate.errors[1]).toEqual(new ApiError(0, "upload_failed"));
    expect((normalizeTransferError(new AggregateError([new Error("plain")])) as { code: string }).code).toBe("unknown");
  });

  it.each<[unknown, boolean, boolean]>([
    ["http_403_access_denied", true, false],
    ["http_400_expired_token", true, false],
    [new ApiError(0, "http_403"), true, false],
    ["http_412_precondition_failed", false, true],
    [new ApiError(0, "http_412"), false, false],
    ["http_404", false, false],
    [null, false, false],
  ])("%o: expired %s, precondition %s", (error, expired, precondition) => {
    expect(isExpiredUrlError(error)).toBe(expired);
    expect(isPreconditionFailed(error)).toBe(precondition);
  });

  it("carries what the scheduler needs", () => {
    const reason = new ApiError(503, "internal_error");
    expect(new UploadAborted(reason)).toMatchObject({ message: "upload_aborted", reason });
    const file = { id: "f", name: "a.txt" };
    expect(new AssistantCopyRequired(file, reason)).toMatchObject({ message: "assistant_copy_required", file, cause: reason });
  });
});

describe("cloud folder walks", () => {
  type File = { id: string; name: string };
  const tree: Record<string, FolderListing<File>> = {
    root: {
      folders: [
        { id: "a", name: "A" },
        { id: "b", name: "B" },
      ],
      files: [{ id: "f1", name: "top.txt" }],
    },
    a: { folders: [{ id: "a1", name: "Deep" }], files: [{ id: "f2", name: "a.txt" }] },
    a1: { folders: [], files: [{ id: "f3", name: "deep.txt" }] },
    b: { folders: [], files: [{ id: "f4", name: "b.txt" }] },
  };
  const lister = (listings: Record<string, FolderListing<File>>) => ({
    items: vi.fn(async (id: string) => listings[id]!),
  });

  it("walks depth first, last pushed first, with each file's folder path", async () => {
    const walked = await walkCloudFolder(lister(tree), "root");
    expect(walked.folders).toEqual([["A"], ["B"], ["A", "Deep"]]);
    expect(walked.files.map(({ file, directory }) => [file.name, directory])).toEqual([
      ["top.txt", []],
      ["b.txt", ["B"]],
      ["a.txt", ["A"]],
      ["deep.txt", ["A", "Deep"]],
    ]);
    expect((await listFolderFiles(lister(tree), "root")).map((file) => file.name)).toEqual([
      "top.txt",
      "b.txt",
      "a.txt",
      "deep.txt",
    ]);
  });

  it("a cycle is invalid_folder_tree for the walk and ends the file list", async () => {
    const cycle = {
      root: { folders: [{ id: "a", name: "A" }], files: [{ id: "f1", name: "x" }] },
      a: { folders: [{ id: "root", name: "Again" }], files: [] },
    };
    await expect(walkCloudFolder(lister(cycle), "root")).rejects.toThrow("invalid_folder_tree");
    const self = { root: { folders: [{ id: "root", name: "Me" }], files: [] } };
    await expect(walkCloudFolder(lister(self), "root")).rejects.toThrow("invalid_folder_tree");
    const client = lister(cycle);
    await expect(listFolderFiles(client, "root")).resolves.toEqual([{ id: "f1", name: "x" }]);
    expect(client.items).toHaveBeenCalledTimes(2);
  });
});
