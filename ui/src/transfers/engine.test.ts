import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { deferred } from "../api/testing/deferred";
import { withFakeShell } from "../shell/fakeBridge";
import { TransferEngineCore, type EncryptionOptions, type JournalRecord, type TransferJob } from "./engine";
import { answerEngineCommands, flush, type EngineShell } from "./testing/engineShell";

withFakeShell();

// The core with a plain job runner: each step goes through the retry policy.
class TestEngine extends TransferEngineCore {
  start(name: string, steps: (() => Promise<unknown>)[], size = 100): TransferJob {
    const job = this.add(name, size, "upload");
    job.retry = () => this.start(name, steps, size);
    void this.runQueued(job, async () => {
      try {
        for (const step of steps) await this.retryOperation(job, step);
        this.finish(job, "done");
      } catch (error) {
        this.finish(job, job.controller.signal.aborted ? "cancelled" : "error", error);
      }
    });
    return job;
  }
}

const userId = "0f8fad5b-d9cb-469f-a165-70867728950e";

function keys(overrides: Partial<EncryptionOptions> = {}): EncryptionOptions {
  return { userId, ensureReady: async () => {}, onMissingKey: vi.fn(), ...overrides };
}

let native: EngineShell;
let probe: ReturnType<typeof vi.fn<(signal?: AbortSignal | null) => Promise<void>>>;
let engine: TestEngine;

beforeEach(() => {
  vi.useFakeTimers();
  native = answerEngineCommands();
  probe = vi.fn(async () => {});
  engine = new TestEngine({ probe }, () => {}, keys());
});

afterEach(async () => {
  // Some tests leave a native step unanswered on purpose: shutdown is not awaited here.
  void engine.dispose().catch(() => {});
  await flush();
  vi.useRealTimers();
});

const statusOf = (id: string) => engine.getSnapshot().find((item) => item.id === id);
const record = (fileId: string, contentId?: string): JournalRecord => ({
  upload: contentId === undefined ? { fileId } : { fileId, contentId },
  queued: contentId === undefined,
});

describe("retry policy", () => {
  it.each([
    ["30", 30_000, 2],
    // A service asking for days holds the engine at most five minutes; the limited job
    // itself waits out at most an hour.
    ["99999999999", 300_000, 1],
  ])("a 429 with Retry-After %s holds every other job's next step for %i ms, shown on its row", async (retryAfter, hold, triesThen) => {
    const limited = vi
      .fn()
      .mockRejectedValueOnce(new ApiError(429, "rate_limited", retryAfter))
      .mockResolvedValue(undefined);
    const firstOfOther = deferred<void>();
    const secondOfOther = vi.fn(async () => {});
    engine.start("limited", [limited]);
    const other = engine.start("other", [() => firstOfOther.promise, secondOfOther]);
    await flush();
    expect(limited).toHaveBeenCalledTimes(1);
    firstOfOther.resolve();
    await flush();
    expect(statusOf(other.transfer.id)).toMatchObject({ status: "active", phase: "waiting" });
    await vi.advanceTimersByTimeAsync(hold - 1);
    expect(secondOfOther).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(secondOfOther).toHaveBeenCalledTimes(1);
    expect(limited).toHaveBeenCalledTimes(triesThen);
    expect(statusOf(other.transfer.id)?.status).toBe("done");
    expect(statusOf(other.transfer.id)?.phase).toBeUndefined();
  });

  it("a storage 503 with a Retry-After of its own waits the longer of it and the back-off, holding only its job", async () => {
    const step = vi
      .fn()
      .mockRejectedValueOnce(new ApiError(503, "storage_error", "5"))
      .mockResolvedValue(undefined);
    engine.start("busy", [step]);
    await flush();
    expect(engine.cooldownUntil).toBe(0);
    await vi.advanceTimersByTimeAsync(4999);
    expect(step).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(step).toHaveBeenCalledTimes(2);
  });

  it("a transport failure while the probe fails shows offline and resumes within 10 s of the service returning", async () => {
    let serviceUp = false;
    probe.mockImplementation(async () => {
      if (!serviceUp) throw new ApiError(0, "network");
    });
    const step = vi.fn(async () => {
      if (!serviceUp) throw new ApiError(0, "network");
    });
    const job = engine.start("offline", [step]);
    await flush();
    expect(statusOf(job.transfer.id)).toMatchObject({ status: "active", phase: "offline" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(step).toHaveBeenCalledTimes(1);
    serviceUp = true;
    const back = Date.now();
    await vi.advanceTimersByTimeAsync(10_000);
    await flush();
    expect(step).toHaveBeenCalledTimes(2);
    expect(Date.now() - back).toBeLessThanOrEqual(10_000);
    expect(statusOf(job.transfer.id)?.status).toBe("done");
    expect(statusOf(job.transfer.id)?.phase).toBeUndefined();
  });

  it.each<[string, unknown]>([
    ["a gateway's 503", new ApiError(503, "unavailable")],
    ["a 502 without a code", new ApiError(502, "http_502")],
    ["a time-out", new ApiError(0, "request_timeout")],
  ])("a transport failure while the probe answers %s waits online instead of failing the job", async (_label, answer) => {
    let serviceUp = false;
    probe.mockImplementation(async () => {
      if (!serviceUp) throw answer;
    });
    const step = vi.fn(async () => {
      if (!serviceUp) throw new ApiError(0, "network");
    });
    const job = engine.start("offline", [step]);
    await flush();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(statusOf(job.transfer.id)).toMatchObject({ status: "active", phase: "offline" });
    serviceUp = true;
    await vi.advanceTimersByTimeAsync(10_000);
    await flush();
    expect(statusOf(job.transfer.id)?.status).toBe("done");
  });

  it("a transport failure while the service answers waits the back-off, offline meanwhile", async () => {
    const step = vi.fn().mockRejectedValueOnce("upload_failed").mockResolvedValue(undefined);
    const job = engine.start("flaky", [step]);
    await flush();
    expect(probe).toHaveBeenCalledTimes(1);
    expect(statusOf(job.transfer.id)?.phase).toBe("offline");
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(step).toHaveBeenCalledTimes(2);
    expect(statusOf(job.transfer.id)).toMatchObject({ status: "done" });
  });

  it("a 503 ten times then success completes, doubling from 1 s to 60 s with no cap on attempts", async () => {
    const start = Date.now();
    const times: number[] = [];
    const step = vi.fn(async () => {
      times.push((Date.now() - start) / 1000);
      if (times.length <= 10) throw new ApiError(503, "unavailable");
    });
    const job = engine.start("retried", [step]);
    await vi.advanceTimersByTimeAsync(400_000);
    expect(times).toEqual([0, 1, 3, 7, 15, 31, 63, 123, 183, 243, 303]);
    expect(statusOf(job.transfer.id)?.status).toBe("done");
    expect(engine.cooldownUntil).toBe(0);
  });

  it.each<[string, unknown]>([
    ["a code string of a storage rate limit", "http_429_slow_down"],
    ["a storage server failure", "http_500_internal_error"],
    ["a stalled upload", "upload_stalled"],
  ])("retries %s", async (_label, failure) => {
    const step = vi.fn().mockRejectedValueOnce(failure).mockResolvedValue(undefined);
    engine.start("job", [step]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(step).toHaveBeenCalledTimes(2);
  });

  it("anything else fails the job at once, with a retry offered", async () => {
    const step = vi.fn().mockRejectedValue(new ApiError(404, "not_found"));
    const job = engine.start("missing", [step]);
    await flush();
    expect(step).toHaveBeenCalledTimes(1);
    expect(statusOf(job.transfer.id)).toMatchObject({ status: "error", canRetry: true, error: new ApiError(404, "not_found") });
    step.mockResolvedValue(undefined);
    engine.retry(job.transfer.id);
    await flush();
    expect(engine.getSnapshot().map((item) => item.status)).toEqual(["error", "done"]);
  });
});

describe("cancellation and shutdown", () => {
  function fillQueue() {
    const gates = Array.from({ length: 6 }, () => deferred<void>());
    const jobs = gates.map((gate, index) => engine.start(`busy ${index}`, [() => gate.promise]));
    return { gates, jobs };
  }

  it("a cancelled queued job is cancelled at once, its record removed, and it never starts", async () => {
    const { gates } = fillQueue();
    const never = vi.fn(async () => {});
    const job = engine.start("queued", [never]);
    job.queuedRecord = record("queued-record-id");
    await flush();
    const cancelling = engine.cancel(job.transfer.id);
    expect(statusOf(job.transfer.id)?.status).toBe("cancelled");
    await cancelling;
    expect(native.bridge.sent("upload_journal_write_batch")).toEqual([
      { userId, changes: [["queued-record-id", null]] },
    ]);
    for (const gate of gates) gate.resolve();
    await flush();
    await job.finished;
    expect(never).not.toHaveBeenCalled();
    expect(statusOf(job.transfer.id)?.status).toBe("cancelled");
  });

  it("cancelling a running job cancels its native steps and ends it cancelled", async () => {
    const step = deferred<unknown>();
    native.bridge.handle("download_file", () => step.promise);
    const job = engine.add("download", 10, "download");
    void (async () => {
      try {
        await engine.native(job, job.transfer.id, "download_file", {});
        engine.finish(job, "done");
      } catch (error) {
        engine.finish(job, job.controller.signal.aborted ? "cancelled" : "error", error);
      }
    })();
    await flush();
    await engine.cancel(job.transfer.id);
    expect(native.cancelled).toEqual([job.transfer.id]);
    step.reject({ code: "transfer_cancelled" });
    await flush();
    expect(statusOf(job.transfer.id)?.status).toBe("cancelled");
    expect(job.userCancelled).toBe(true);
  });

  it("dispose cancels running jobs without removing records, waits for them, and stops add", async () => {
    const started = deferred<void>();
    native.bridge.handle("upload_single", () => {
      started.resolve();
      return new Promise((_, reject) => setTimeout(() => reject({ code: "transfer_cancelled" }), 30));
    });
    let ended = false;
    const job = engine.start("upload", [() => engine.native(job, job.transfer.id, "upload_single", {})]);
    job.queuedRecord = record("kept");
    await started.promise;
    const listener = vi.fn();
    engine.subscribe(listener);
    const disposing = engine.dispose();
    expect(engine.dispose()).toBe(disposing);
    void disposing.then(() => (ended = true));
    await flush();
    expect(ended).toBe(false);
    await vi.advanceTimersByTimeAsync(30);
    await disposing;
    // The notification pending at the end is dropped, and none comes later.
    engine.publish();
    await vi.advanceTimersByTimeAsync(20);
    expect(listener).not.toHaveBeenCalled();
    expect(native.cancelled).toEqual([job.transfer.id]);
    expect(native.bridge.sent("upload_journal_write_batch")).toEqual([]);
    expect(statusOf(job.transfer.id)?.status).toBe("cancelled");
    expect(statusOf(job.transfer.id)?.canRetry).toBe(false);
    expect(native.work.size).toBe(0);
    expect(native.bridge.listenerCount("transfer://progress")).toBe(0);
    expect(() => engine.add("late", 1, "upload")).toThrow("transfers_stopped");
  });

  it("dismiss forgets the row and removes its queued record", async () => {
    const job = engine.start("failed", [async () => Promise.reject(new ApiError(400, "invalid_request"))]);
    job.queuedRecord = record("gone");
    await flush();
    await engine.dismiss(job.transfer.id);
    expect(engine.getSnapshot()).toEqual([]);
    expect(native.bridge.sent("upload_journal_write_batch")).toEqual([{ userId, changes: [["gone", null]] }]);
  });
});

describe("journal batches", () => {
  it("ten changes in one moment make one batch; a change during it goes in the next; a failed batch fails all", async () => {
    const writes: { changes: unknown[]; reply: ReturnType<typeof deferred<void>> }[] = [];
    native.bridge.handle("upload_journal_write_batch", ({ changes }) => {
      const reply = deferred<void>();
      writes.push({ changes, reply });
      return reply.promise;
    });
    const first = Array.from({ length: 10 }, (_, index) => engine.saveJournal(record(`f${index}`, `c${index}`)));
    await flush();
    expect(writes).toHaveLength(1);
    expect(writes[0]!.changes).toHaveLength(10);
    expect(writes[0]!.changes[3]).toEqual(["c3", { upload: { fileId: "f3", contentId: "c3" }, queued: false }]);
    const late = engine.saveJournal(record("late"), true);
    await flush();
    // Strictly one after another: the next batch waits for the first.
    expect(writes).toHaveLength(1);
    writes[0]!.reply.reject("upload_journal_failed");
    const outcomes = await Promise.allSettled(first);
    expect(outcomes.every((outcome) => outcome.status === "rejected" && outcome.reason === "upload_journal_failed")).toBe(
      true,
    );
    await flush();
    expect(writes).toHaveLength(2);
    expect(writes[1]!.changes).toEqual([["late", null]]);
    writes[1]!.reply.resolve();
    await expect(late).resolves.toBeUndefined();
  });

  it("the record is copied when saved, and nothing is written without a user", async () => {
    const changed = record("f", "c");
    const saved = engine.saveJournal(changed);
    changed.upload.fileId = "changed later";
    await saved;
    expect(native.bridge.sent("upload_journal_write_batch")[0].changes[0][1].upload.fileId).toBe("f");
    const anonymous = new TestEngine({ probe }, () => {});
    await anonymous.saveJournal(record("x"));
    expect(native.bridge.sent("upload_journal_write_batch")).toHaveLength(1);
    await anonymous.dispose();
  });
});

describe("snapshot and progress", () => {
  it("a hundred progress events in 10 ms make one notification, and sent never passes size", async () => {
    native.bridge.handle("download_file", () => new Promise(() => {}));
    const job = engine.add("movie", 1000, "upload");
    job.started = Date.now();
    void engine.native(job, "step-1", "download_file", {}).catch(() => {});
    await flush();
    const listener = vi.fn();
    engine.subscribe(listener);
    for (let i = 1; i <= 100; i += 1) {
      native.bridge.emit("transfer://progress", { transferId: "step-1", sentBytes: i * 20, totalBytes: 1000 });
      if (i % 10 === 0) await vi.advanceTimersByTimeAsync(1);
    }
    expect(listener).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(6);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(statusOf(job.transfer.id)?.sent).toBe(1000);
    await vi.advanceTimersByTimeAsync(100);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("adds parts' progress, takes a download's size from the native total, and rebuilds only when dirty", async () => {
    native.bridge.handle("upload_part", () => new Promise(() => {}));
    const upload = engine.add("big", 300, "upload");
    const download = engine.add("file", 50, "download");
    for (const id of ["big-1", "big-2"]) void engine.native(upload, id, "upload_part", {}).catch(() => {});
    void engine.native(download, "dl", "upload_part", {}).catch(() => {});
    await flush();
    native.bridge.emit("transfer://progress", { transferId: "big-1", sentBytes: 100, totalBytes: 100 });
    native.bridge.emit("transfer://progress", { transferId: "big-2", sentBytes: 40, totalBytes: 100 });
    native.bridge.emit("transfer://progress", { transferId: "dl", sentBytes: 70, totalBytes: 80 });
    native.bridge.emit("transfer://materializing", "big-2");
    const snapshot = engine.getSnapshot();
    expect(snapshot.map(({ sent, size, phase }) => ({ sent, size, phase }))).toEqual([
      { sent: 140, size: 300, phase: "materializing" },
      { sent: 70, size: 80, phase: undefined },
    ]);
    expect(engine.getSnapshot()).toBe(snapshot);
    engine.publish();
    expect(engine.getSnapshot()).not.toBe(snapshot);
  });
});

describe("native steps", () => {
  it.each<[string, unknown, unknown]>([
    ["an upload error with a wait", { status: 503, code: "storage_error", retryAfter: "7" }, new ApiError(503, "storage_error", "7")],
    ["a wait without a code", { status: 429, retryAfter: "" }, new ApiError(429, "storage_error", "")],
    ["an upload error with a code", { code: "download_no_space" }, "download_no_space"],
    ["a bare code", "download_no_space", "download_no_space"],
  ])("maps %s", async (_label, rejection, expected) => {
    native.bridge.handle("download_file", () => {
      throw rejection;
    });
    const job = engine.add("x", 1, "download");
    await expect(engine.native(job, "t", "download_file", {})).rejects.toEqual(expected);
    expect(job.nativeIds.size).toBe(0);
  });

  it("sends the transfer id and the assistant's activity, and checks the signal before and after", async () => {
    native.bridge.handle("download_file", () => "/home/u/Downloads/a.txt");
    const job = engine.add("a.txt", 1, "download");
    job.assistantActivityId = "activity";
    await expect(engine.native(job, "t1", "download_file", { url: "u" })).resolves.toBe("/home/u/Downloads/a.txt");
    expect(native.bridge.sent("download_file")).toEqual([{ transferId: "t1", url: "u", activityId: "activity" }]);
    const reply = deferred<string>();
    native.bridge.handle("encrypt_for_upload", () => reply.promise);
    const step = engine.native(job, "t2", "encrypt_for_upload", {});
    const unchecked = engine.native(job, "t3", "encrypt_for_upload", {}, false);
    await flush();
    job.controller.abort();
    reply.resolve("/tmp/x.velun-enc");
    await expect(step).rejects.toThrow("transfer_cancelled");
    await expect(unchecked).resolves.toBe("/tmp/x.velun-enc");
    await expect(engine.native(job, "t4", "download_file", {})).rejects.toThrow("transfer_cancelled");
  });

  it("a step waits until the engine listens to its events", async () => {
    const listening = deferred<void>();
    let eventId = 100;
    native.bridge.handle("plugin:event|listen", async () => {
      await listening.promise;
      return eventId++;
    });
    native.bridge.handle("download_file", () => new Promise(() => {}));
    const late = new TestEngine({ probe }, () => {}, keys());
    const job = late.add("x", 10, "download");
    void late.native(job, "s", "download_file", {}).catch(() => {});
    await flush();
    expect(native.bridge.sent("download_file")).toEqual([]);
    listening.resolve();
    await flush();
    expect(native.bridge.sent("download_file")).toHaveLength(1);
  });

  it("fingerprints through the disk-busy retry", async () => {
    let busy = 2;
    native.bridge.handle("fingerprint_upload_source", () => {
      if (busy-- > 0) throw "assistant_disk_busy";
      return "ab".repeat(32);
    });
    const job = engine.add("a", 1, "upload");
    const result = engine.native(job, "t", "fingerprint_upload_source", {});
    await vi.advanceTimersByTimeAsync(300);
    await expect(result).resolves.toBe("ab".repeat(32));
    expect(native.bridge.sent("fingerprint_upload_source")).toHaveLength(3);
  });
});

describe("key gate", () => {
  it("opens the key setup and fails key_missing when no local key exists", async () => {
    native.bridge.handle("keys_local_status", () => ({ hasLocalKey: false }));
    const options = keys();
    const gated = new TestEngine({ probe }, () => {}, options);
    await expect(gated.requireKey(new AbortController().signal)).rejects.toThrow("key_missing");
    expect(options.onMissingKey).toHaveBeenCalledTimes(1);
    await gated.dispose();
  });

  it.each<[string, unknown]>([
    ["a dismissed setup", new ApiError(0, "key_missing")],
  ])("%s is key_missing without opening the setup again", async (_label, failure) => {
    const options = keys({ ensureReady: async () => Promise.reject(failure) });
    const gated = new TestEngine({ probe }, () => {}, options);
    await expect(gated.requireKey(new AbortController().signal)).rejects.toThrow("key_missing");
    expect(options.onMissingKey).not.toHaveBeenCalled();
    await gated.dispose();
  });

  it("gives the user id when the key exists, and key_missing without a user", async () => {
    await expect(engine.requireKey(new AbortController().signal)).resolves.toBe(userId);
    const anonymous = new TestEngine({ probe }, () => {});
    await expect(anonymous.requireKey(new AbortController().signal)).rejects.toThrow("key_missing");
    await anonymous.dispose();
  });
});

describe("work tokens", () => {
  it("holds a token around queued work and reports work while jobs wait", async () => {
    const gate = deferred<void>();
    engine.start("job", [() => gate.promise]);
    await flush();
    expect(native.work.size).toBe(1);
    expect(engine.hasWork()).toBe(true);
    gate.resolve();
    await flush();
    expect(native.work.size).toBe(0);
    expect(engine.hasWork()).toBe(false);
  });
});

describe("around a job", () => {
  it("a job whose work token is refused fails with that error instead of waiting forever", async () => {
    native.bridge.handle("transfer_work", () => {
      throw "file_io";
    });
    const step = vi.fn(async () => {});
    const job = engine.start("job", [step]);
    await flush();
    await job.finished;
    expect(step).not.toHaveBeenCalled();
    expect(statusOf(job.transfer.id)).toMatchObject({ status: "error", error: new ApiError(0, "file_io"), canRetry: true });
  });
});
