// Development-only page with the transfers tray, for screenshots and the
// render benchmark: an engine whose bridge answers nothing, filled with
// rows and batches by the script driving the browser. Never part of the
// shipped page.
// Touches: DOM (mounts into its own document, a global for the driver).
import { useLayoutEffect, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import { BatchEngine, type BatchApi } from "../../transfers/batches";
import type { BatchEntry, TransferItem } from "../../transfers/engine";
import type { TransferBridge } from "../../transfers/native";
import { TransfersTray } from "../../transfers/TransfersTray";

setLanguagePreference("en");

const quietBridge: TransferBridge = {
  invoke: async <T,>() => null as T,
  listen: async () => () => {},
  channel: () => ({ argument: null, close: () => {} }),
};
const engine = new BatchEngine({} as BatchApi, () => {}, null, quietBridge);

// Milliseconds from the engine's change notice to the committed, laid out page.
const renders: number[] = [];
let changedAt: number | null = null;
engine.subscribe(() => {
  changedAt = performance.now();
});

// Re-renders in the same commit as the tray, after it.
function CommitProbe() {
  useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.getSnapshot(),
  );
  useLayoutEffect(() => {
    if (changedAt === null) return;
    document.body.getBoundingClientRect();
    renders.push(performance.now() - changedAt);
    changedAt = null;
  });
  return null;
}

function row(name: string, extra: Partial<TransferItem>): TransferItem {
  const job = engine.add(name, extra.size ?? 1_000_000, extra.direction ?? "upload");
  Object.assign(job.transfer, extra);
  engine.publish();
  return job.transfer;
}

// A folder batch of `count` files, one of them uploading.
function folderBatch(count: number): TransferItem {
  const uploading = row("IMG_0001.jpg", { status: "active", size: 4_000_000, sent: 1_000_000, speed: 500_000 });
  const entries: BatchEntry[] = [{ id: "folder", path: "Holiday", status: "done", directory: true }];
  for (let i = 0; i < count; i += 1) {
    const name = `/home/ada/Pictures/Holiday/IMG_${String(i + 1).padStart(4, "0")}.jpg`;
    entries.push({ id: `e${i}`, path: name, status: i === 0 ? "accepted" : "done", ...(i === 0 ? { transferId: uploading.id } : {}) });
  }
  uploading.batchId = "holiday";
  engine.batches.set("holiday", { id: "holiday", preparing: false, total: count + 1, direction: "upload", entries });
  engine.publish();
  return uploading;
}

let uploading: TransferItem | null = null;

(window as unknown as { __transfers: unknown }).__transfers = {
  // The tray with active, failed and saved rows, an interrupted batch and unfinished uploads.
  showcase() {
    row("Quarterly report.pdf", { status: "active", size: 12_000_000, sent: 5_000_000, speed: 1_200_000 });
    row("Budget.xlsx", { status: "error", error: "upload_source_changed" });
    row("Contract.pdf", { status: "done", direction: "download", path: "/home/ada/Downloads/Contract.pdf" });
    engine.batches.set("cut", {
      id: "cut",
      preparing: false,
      total: 1,
      direction: "upload",
      entries: [{ id: "cut-1", path: "/home/ada/Projects", status: "failed", error: "upload_scan_incomplete", retryable: true }],
    });
    engine.unfinished = [{ upload: { fileId: "a" } }, { upload: { fileId: "b" } }];
    engine.publish();
  },
  batch(count: number) {
    uploading = folderBatch(count);
  },
  // One snapshot change: the uploading file moves on.
  change() {
    uploading!.sent += 1_000;
    engine.publish();
  },
  renders,
};

createRoot(document.getElementById("root")!).render(
  <div className="app-shell" style={{ position: "fixed", left: 0, right: 0, bottom: 0 }}>
    <TransfersTray engine={engine} onError={() => {}} onRepairContent={() => {}} />
    <CommitProbe />
  </div>,
);
