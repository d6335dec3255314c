import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { setLanguagePreference } from "../i18n";
import { withFakeShell } from "../shell/fakeBridge";
import { BatchEngine, type BatchApi } from "./batches";
import type { BatchEntry, TransferBatch, TransferItem } from "./engine";
import { answerEngineCommands, type EngineShell } from "./testing/engineShell";
import { uploadService } from "./testing/uploadShell";
import { TransfersPanel } from "./TransfersPanel";
import { TransfersTray } from "./TransfersTray";

withFakeShell();

let native: EngineShell;
let engine: BatchEngine;

beforeEach(() => {
  vi.useFakeTimers();
  setLanguagePreference("en");
  native = answerEngineCommands();
  native.bridge.handle("download_open", () => null);
  native.bridge.handle("download_reveal", () => null);
  native.bridge.handle("download_action", () => null);
  engine = new BatchEngine(uploadService().api as unknown as BatchApi, () => {}, null, undefined);
});

afterEach(() => {
  void engine.dispose().catch(() => {});
  vi.useRealTimers();
});

// A row of the engine in the given state.
function row(name: string, extra: Partial<TransferItem> = {}): TransferItem {
  const job = engine.add(name, extra.size ?? 100, extra.direction ?? "upload");
  Object.assign(job.transfer, extra);
  engine.publish();
  return job.transfer;
}

function batch(entries: Partial<BatchEntry>[], extra: Partial<TransferBatch> = {}): TransferBatch {
  const made: TransferBatch = {
    id: crypto.randomUUID(),
    preparing: false,
    total: entries.length,
    direction: "upload",
    entries: entries.map((entry, index) => ({ id: `e${index}`, path: `/home/u/f${index}.txt`, status: "done", ...entry })),
    ...extra,
  };
  engine.batches.set(made.id, made);
  engine.publish();
  return made;
}

// Lets the engine's change notice reach the components.
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(20)));

function openTray() {
  fireEvent.click(screen.getByTitle("Show transfer list"));
}

describe("the tray", () => {
  it("shows the summary line and opens into the rows", async () => {
    row("big.iso", { status: "active", size: 10_000_000, sent: 4_000_000, speed: 1_000_000 });
    const { container } = render(<TransfersTray engine={engine} onError={vi.fn()} />);
    expect(container.querySelector(".tray-line")!.textContent).toBe("Uploading 1 of 1 · 4 MB of 10 MB · about 6 s left");
    expect(container.querySelector(".tray-list")!.hasAttribute("hidden")).toBe(true);
    openTray();
    expect(screen.getByTitle("Collapse transfer list").getAttribute("aria-expanded")).toBe("true");
    expect(container.querySelector(".tray-list")!.hasAttribute("hidden")).toBe(false);
    expect(screen.queryByText("Clear finished")).toBeNull();
  });

  it("offers Repair for a row whose failure is the assistant's damaged content policy", async () => {
    const failure = new AggregateError([new ApiError(0, "assistant_content_policy_corrupt")], "upload_failed");
    row("notes.txt", { status: "error", error: failure });
    row("other.txt", { status: "error", error: new ApiError(500, "internal") });
    const repair = vi.fn();
    render(<TransfersTray engine={engine} onError={vi.fn()} onRepairContent={repair} />);
    openTray();
    const buttons = screen.getAllByRole("button", { name: "Repair" });
    expect(buttons).toHaveLength(1);
    fireEvent.click(buttons[0]!);
    expect(repair).toHaveBeenCalledTimes(1);
  });

  it("clears finished rows and batches but leaves the work still running", async () => {
    row("assistant.txt", { status: "active", assistantOperationId: "op" });
    row("done.txt", { status: "done" });
    row("failed.txt", { status: "error" });
    const finished = batch([{ status: "done" }]);
    const busy = batch([{ status: "accepted" }]);
    render(<TransfersTray engine={engine} onError={vi.fn()} />);
    openTray();
    fireEvent.click(screen.getByText("Clear finished"));
    await settle();
    expect(engine.getSnapshot().map((item) => item.name)).toEqual(["assistant.txt"]);
    expect(engine.getBatches().map((one) => one.id)).toEqual([busy.id]);
    expect(finished.id).not.toBe(busy.id);
  });

  it("a finished row that has faded out leaves the focus order; a failed one stays", async () => {
    row("done.txt", { status: "done" });
    row("failed.txt", { status: "error" });
    const { container } = render(<TransfersTray engine={engine} onError={vi.fn()} />);
    openTray();
    const rows = [...container.querySelectorAll<HTMLElement>(".transfer")];
    for (const one of rows) act(() => void one.dispatchEvent(new Event("animationend", { bubbles: true })));
    const done = rows.find((one) => one.classList.contains("done"))!;
    const failed = rows.find((one) => one.classList.contains("error"))!;
    expect(done.hidden).toBe(true);
    expect(within(done).queryAllByRole("button")).toEqual([]);
    expect(failed.hidden).toBe(false);
    expect(within(failed).getAllByRole("button").length).toBeGreaterThan(0);
  });

  it("offers Open only for names that are safe to open, in rows and in batch entries", async () => {
    row("report.pdf", { status: "done", direction: "download", path: "/home/u/Downloads/report.pdf" });
    row("setup.exe", { status: "done", direction: "download", path: "/home/u/Downloads/setup.exe" });
    const item = row("photo.jpg", { status: "done", direction: "download", path: "/home/u/Downloads/Trip/photo.jpg" });
    const tool = row("tool.sh", { status: "done", direction: "download", path: "/home/u/Downloads/Trip/tool.sh" });
    item.batchId = tool.batchId = "b";
    const downloads: TransferBatch = {
      id: "b",
      preparing: false,
      total: 2,
      direction: "download",
      entries: [
        { id: "p", path: "Trip/photo.jpg", status: "done", transferId: item.id, destination: "photo.jpg" },
        { id: "t", path: "Trip/tool.sh", status: "done", transferId: tool.id, destination: "tool.sh" },
      ],
    };
    engine.batches.set("b", downloads);
    engine.publish();
    render(<TransfersTray engine={engine} onError={vi.fn()} />);
    openTray();

    const opens = screen.getAllByRole("button", { name: /^Open: / }).map((button) => button.getAttribute("aria-label"));
    expect(opens).toEqual(["Open: Trip/photo.jpg", "Open: report.pdf"]);
    expect(screen.getAllByRole("button", { name: /^Show in folder: / })).toHaveLength(4);
    fireEvent.click(screen.getByRole("button", { name: "Open: report.pdf" }));
    fireEvent.click(screen.getByRole("button", { name: "Open: Trip/photo.jpg" }));
    fireEvent.click(screen.getByRole("button", { name: "Show in folder: Trip/tool.sh" }));
    await settle();
    expect(native.bridge.sent("download_open")).toEqual([{ path: "/home/u/Downloads/report.pdf" }]);
    expect(native.bridge.sent("download_action")).toEqual([
      { path: "/home/u/Downloads/Trip/photo.jpg", reveal: false },
      { path: "/home/u/Downloads/Trip/tool.sh", reveal: true },
    ]);
  });

  it("keeps a saved download listed for a minute after the engine forgot it, at most five", async () => {
    const items = Array.from({ length: 6 }, (_, i) =>
      row(`d${i}.pdf`, { status: "done", direction: "download", path: `/home/u/Downloads/d${i}.pdf` }),
    );
    const { container } = render(<TransfersTray engine={engine} onError={vi.fn()} />);
    await settle();
    for (const item of items) await act(() => engine.dismiss(item.id));
    await settle();
    const names = () => [...container.querySelectorAll(".transfer.saved .transfer-name")].map((name) => name.textContent);
    expect(names()).toEqual(["d1.pdf", "d2.pdf", "d3.pdf", "d4.pdf", "d5.pdf"]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(60_000)));
    expect(names()).toEqual([]);
    expect(container.querySelector(".tray")).toBeNull();
  });
});

describe("the panel", () => {
  it("renders at most 20 entries of a large batch at any scroll offset", async () => {
    batch(Array.from({ length: 1_000 }, () => ({ status: "done" as const })));
    const { container } = render(<TransfersPanel engine={engine} onError={vi.fn()} />);
    const scroller = container.querySelector<HTMLElement>(".batch-entries")!;
    for (const offset of [0, 399, 40_000, 79_600, 80_000]) {
      scroller.scrollTop = offset;
      fireEvent.scroll(scroller);
      const rendered = [...container.querySelectorAll<HTMLElement>(".batch-entry")];
      expect(rendered.length).toBeLessThanOrEqual(20);
      const tops = rendered.map((entry) => parseInt(entry.style.top, 10));
      // The visible row is among those rendered.
      const visible = Math.min(999, Math.floor(offset / 80)) * 80;
      expect(tops).toContain(visible);
    }
  });

  it("lists only the files of a batch whose folders are done, and offers Hide", async () => {
    const made = batch([
      { path: "Trip", status: "done", directory: true },
      { path: "Trip/Day1", status: "done", directory: true, destination: "Day1 (2)" },
      { path: "/home/u/Trip/a.jpg", status: "done" },
      { path: "/home/u/Trip/b.jpg", status: "done", destination: "b (2).jpg" },
    ]);
    const { container } = render(<TransfersPanel engine={engine} onError={vi.fn()} />);
    const entries = [...container.querySelectorAll(".batch-entry .transfer-name")].map((entry) => entry.textContent);
    expect(entries).toEqual(["/home/u/Trip/a.jpg", "/home/u/Trip/b.jpg → b (2).jpg"]);
    expect(screen.getByRole("status").textContent).toBe("Uploaded 2 of 2. 0 skipped. 0 failed or cancelled.");
    fireEvent.click(within(container).getByRole("button", { name: "Hide" }));
    await settle();
    expect(engine.getBatches().some((one) => one.id === made.id)).toBe(false);
  });

  it("offers no Hide while an entry runs, and retries a failed preparation", async () => {
    const retry = vi.fn(async () => {});
    const made = batch([
      { status: "accepted" },
      { status: "failed", error: new ApiError(0, "upload_scan_incomplete"), retryable: true },
    ]);
    engine.preparationRetries.set(made.entries[1]!.id, retry);
    render(<TransfersPanel engine={engine} onError={vi.fn()} />);
    expect(screen.queryByRole("button", { name: "Hide" })).toBeNull();
    expect(screen.getByText("Folder preparation was interrupted. Send the folder again to include every file.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^Try again: / }));
    await settle();
    expect(retry).toHaveBeenCalledTimes(1);
  });

  it("shows a download entry waiting for its file to be materialised, as the native side reports it", async () => {
    const item = row("photo.jpg", { status: "active", direction: "download", batchId: "b" });
    engine.jobs.get(item.id)!.nativeIds.add(item.id);
    batch([{ path: "Trip/photo.jpg", status: "accepted", transferId: item.id }], { id: "b", direction: "download" });
    render(<TransfersPanel engine={engine} onError={vi.fn()} />);
    expect(screen.getByText("Downloading")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
      native.bridge.emit("transfer://materializing", item.id);
    });
    await settle();
    expect(screen.getByText("Downloading from the remote drive…")).toBeTruthy();
  });

  it("offers to resume or discard unfinished uploads", async () => {
    engine.unfinished = [{ upload: { fileId: "a" } }, { upload: { fileId: "b" } }];
    const recover = vi.spyOn(engine, "recoverUploads").mockResolvedValue();
    render(<TransfersPanel engine={engine} onError={vi.fn()} />);
    expect(screen.getByRole("status").textContent).toContain("2 unfinished uploads");
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(recover.mock.calls).toEqual([[true], [false]]);
  });
});
