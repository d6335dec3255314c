import { beforeEach, describe, expect, it } from "vitest";
import { taskProgressFor } from "../assistant/taskProgress";
import { setLanguagePreference } from "../i18n";
import type { TransferItem } from "./engine";
import { createProgressTracker, formatRemaining, sortByStatus, trayLine } from "./progress";

beforeEach(() => setLanguagePreference("en"));

const MB = 1_000_000;

function item(id: string, extra: Partial<TransferItem> = {}): TransferItem {
  return { id, name: `${id}.txt`, size: 10, sent: 0, speed: 0, status: "queued", direction: "upload", canRetry: false, ...extra };
}

function clockedTracker() {
  let time = 1_000_000;
  const tracker = createProgressTracker(() => time);
  return { tracker, advance: (ms: number) => (time += ms) };
}

describe("the tray line", () => {
  it("reads count, bytes and time left of one upload", () => {
    const { tracker } = clockedTracker();
    const summary = tracker([item("a", { status: "active", size: 10 * MB, sent: 4 * MB, speed: MB })]);
    expect(trayLine(summary)).toBe("Uploading 1 of 1 · 4 MB of 10 MB · about 6 s left");
  });

  it.each([
    [59, "59 s"],
    [0.2, "1 s"],
    [61, "1 min"],
    [5_400, "1.5 h"],
  ])("words %s s as %s", (seconds, text) => {
    expect(formatRemaining(seconds)).toBe(text);
  });

  it("counts assistant tasks and mixed work beside the transfers", () => {
    const { tracker } = clockedTracker();
    const summary = tracker(
      [item("a", { status: "active", size: 100, sent: 50, speed: 10 })],
      [
        { id: "t", direction: "task", filesTotal: 4, filesDone: 1, bytesTotal: 0, bytesDone: 0 },
        { id: "m", direction: "copy", filesTotal: 2, filesDone: 5, bytesTotal: 100, bytesDone: 150 },
      ],
    );
    expect(summary.tasks).toEqual({ total: 4, done: 1, pending: 3, current: 2 });
    expect(summary.mixed).toEqual({ total: 2, done: 2, pending: 0, current: 2 });
    expect([summary.size, summary.sent, summary.remaining]).toEqual([200, 150, 5]);
    expect(trayLine(summary)).toBe("Uploading 1 of 1 · Transferring 2 of 2 · Assistant: 2 of 4 · 150 B of 200 B · about 5 s left");
  });

  it("says how many rows failed, and that the transfers finished when nothing counts", () => {
    const { tracker } = clockedTracker();
    expect(trayLine(tracker([item("a", { status: "error" })]))).toBe("Failed: 1");
    expect(trayLine(createProgressTracker()([]))).toBe("Transfers finished");
  });
});

describe("working periods", () => {
  const finishedThree = () => ["a", "b", "c"].map((id) => item(id, { status: "done" }));

  it("keeps a finished period until new work, and counts on within 3 s", () => {
    const { tracker, advance } = clockedTracker();
    tracker(["a", "b", "c"].map((id) => item(id, { status: "active" })));
    const done = finishedThree();
    expect(trayLine(tracker(done))).toBe("Uploaded 3 files");
    advance(60_000);
    expect(trayLine(tracker(done))).toBe("Uploaded 3 files");

    const { tracker: quick, advance: soon } = clockedTracker();
    quick(["a", "b", "c"].map((id) => item(id, { status: "active" })));
    quick(done);
    soon(2_999);
    const next = quick([...done, item("d", { status: "active" })]);
    expect(next.uploads).toEqual({ total: 4, done: 3, pending: 1, current: 4 });
  });

  it("counts a file skipped at a name conflict apart from the uploaded ones, in files and bytes", () => {
    const { tracker } = clockedTracker();
    tracker([item("a", { status: "active", size: 100 }), item("b", { status: "active", size: 50 })]);
    const summary = tracker([
      item("a", { status: "done", size: 100, sent: 100 }),
      item("b", { status: "done", size: 50, sent: 50, skipped: true }),
    ]);
    expect(summary.uploads).toEqual({ total: 2, done: 1, skipped: 1, pending: 0, current: 2 });
    expect(summary).toMatchObject({ size: 100, sent: 100 });
    expect(trayLine(summary)).toBe("Uploaded 1 file · Skipped: 1");
  });

  it("begins a new period after 3 s idle, leaving out what had already finished", () => {
    const { tracker, advance } = clockedTracker();
    tracker(["a", "b", "c"].map((id) => item(id, { status: "active" })));
    const done = finishedThree();
    tracker(done);
    advance(3_000);
    const next = tracker([...done, item("d", { status: "active" })]);
    expect(next.uploads).toEqual({ total: 1, done: 0, pending: 1, current: 1 });
    expect(trayLine(next)).toMatch(/^Uploading 1 of 1/);
  });

  it("leaves out the assistant's own transfers and forgets tasks when new work begins", () => {
    const { tracker, advance } = clockedTracker();
    const task = { id: "t", direction: "upload", filesTotal: 2, filesDone: 2, bytesTotal: 0, bytesDone: 0 };
    const first = tracker([item("x", { status: "active", assistantOperationId: "op" })], [task]);
    expect(first.uploads).toEqual({ total: 2, done: 2, pending: 0, current: 2 });
    tracker([]);
    advance(5_000);
    const second = tracker([item("y", { status: "active" })]);
    expect(second.uploads).toEqual({ total: 1, done: 0, pending: 1, current: 1 });
  });
});

describe("rows and the task store", () => {
  it("sorts rows by status, keeping their order within one", () => {
    const rows = ["done", "active", "error", "queued", "active", "cancelled"].map((status, index) =>
      item(String(index), { status: status as TransferItem["status"] }),
    );
    expect(sortByStatus(rows).map((row) => row.id)).toEqual(["2", "1", "4", "3", "0", "5"]);
  });

  it("keeps one task store per engine whose rows are replaced and removed by id", () => {
    const engine = {};
    const store = taskProgressFor(engine);
    expect(taskProgressFor(engine)).toBe(store);
    expect(taskProgressFor({})).not.toBe(store);
    const row = { id: "t", direction: "task", filesTotal: 2, filesDone: 0, bytesTotal: 0, bytesDone: 0 };
    let told = 0;
    store.subscribe(() => (told += 1));
    store.set("t", row);
    store.set("t", { ...row, filesDone: 1 });
    expect(store.getSnapshot()).toEqual([{ ...row, filesDone: 1 }]);
    store.set("t", null);
    expect(store.getSnapshot()).toEqual([]);
    expect(told).toBe(3);
  });
});
