// The strip at the foot of the main window: one line saying what the
// transfers do, a thin progress bar, and the list of batches and rows it
// opens into. Recently saved downloads stay listed for a minute even after
// the engine has forgotten them.
// Touches: DOM; the bridge only through the engine's.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { taskProgressFor } from "../assistant/taskProgress";
import { useCatalogue } from "../i18n/catalogue";
import { Icon } from "../kit/Icon";
import type { BatchEngine } from "./batches";
import type { TransferItem } from "./engine";
import { createProgressTracker, sortByStatus, trayLine } from "./progress";
import { FileActions, TransferRow, downloadAction, isSavedDownload } from "./TransferRow";
import { TransfersPanel } from "./TransfersPanel";
import "./transfers.css";

export const savedDownloads = { kept: 5, forMs: 60_000 } as const;

interface Saved {
  item: TransferItem;
  seenAt: number;
}

export interface TransfersTrayProps {
  engine: BatchEngine;
  onError: (error: unknown) => void;
  canRetry?: (item: TransferItem) => boolean;
  // Restarts a transfer the engine cannot retry itself.
  onRetry?: (item: TransferItem) => void;
  onRepairContent?: () => void;
}

// The downloads saved lately, newest last, each kept for a minute.
function useRecentlySaved(items: TransferItem[]) {
  const [saved, setSaved] = useState<Saved[]>([]);
  useEffect(() => {
    const fresh = items.filter(isSavedDownload);
    if (fresh.length === 0) return;
    setSaved((current) => {
      const known = new Set(current.map((entry) => entry.item.id));
      const added = fresh.filter((item) => !known.has(item.id)).map((item) => ({ item, seenAt: Date.now() }));
      const updated = current.map((entry) => ({ ...entry, item: fresh.find((item) => item.id === entry.item.id) ?? entry.item }));
      return added.length === 0 && updated.every((entry, index) => entry.item === current[index]!.item)
        ? current
        : [...updated, ...added].slice(-savedDownloads.kept);
    });
  }, [items]);
  useEffect(() => {
    if (saved.length === 0) return;
    const oldest = Math.min(...saved.map((entry) => entry.seenAt));
    const timer = setTimeout(
      () => setSaved((current) => current.filter((entry) => Date.now() - entry.seenAt < savedDownloads.forMs)),
      Math.max(0, oldest + savedDownloads.forMs - Date.now()),
    );
    return () => clearTimeout(timer);
  }, [saved]);
  const forget = (id: string) => setSaved((current) => current.filter((entry) => entry.item.id !== id));
  return { saved, forget };
}

export function TransfersTray({ engine, onError, canRetry = (item) => item.canRetry, onRetry, onRepairContent }: TransfersTrayProps) {
  const { transfers, tray } = useCatalogue()();
  const [open, setOpen] = useState(false);
  const tasksStore = taskProgressFor(engine);
  const items = useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.getSnapshot(),
  );
  const tasks = useSyncExternalStore(tasksStore.subscribe, tasksStore.getSnapshot);
  const tracker = useRef(createProgressTracker()).current;
  const summary = useMemo(() => tracker(items, tasks), [tracker, items, tasks]);
  const { saved, forget } = useRecentlySaved(items);

  const inSnapshot = new Set(items.map((item) => item.id));
  const rows = sortByStatus([...items, ...saved.map((entry) => entry.item).filter((item) => !inSnapshot.has(item.id))]);
  if (rows.length === 0 && !summary.pending) return <TransfersPanel engine={engine} onError={onError} onRepairContent={onRepairContent} />;

  const failed = rows.some((item) => item.status === "error");
  let icon = "check";
  if (failed && !summary.pending) icon = "info";
  else if (summary.pending) icon = summary.uploads && summary.uploads.pending > 0 ? "upload" : summary.tasks ? "folder" : "download";
  const only = rows.length === 1 ? rows[0]! : null;
  const singleSaved = only !== null && isSavedDownload(only) && !summary.pending ? only : null;

  const report = (run: () => Promise<unknown>) => void run().catch(onError);
  const hide = (item: TransferItem) => {
    forget(item.id);
    if (inSnapshot.has(item.id)) report(() => engine.dismiss(item.id));
  };
  const clearFinished = () => {
    for (const batch of engine.getBatches()) report(() => engine.dismissBatch(batch.id));
    for (const item of rows) if (item.status !== "queued" && item.status !== "active") hide(item);
  };
  const retryOf = (item: TransferItem) => {
    if (item.status !== "error" || !canRetry(item)) return null;
    if (item.canRetry && inSnapshot.has(item.id)) return () => engine.retry(item.id);
    return onRetry ? () => onRetry(item) : null;
  };
  const classes = ["transfers", "tray", open ? "open" : "", failed ? "has-failed" : ""].filter(Boolean).join(" ");
  const ratio = summary.size > 0 ? summary.sent / summary.size : 0;

  return (
    <section className={classes} aria-label={transfers.title}>
      <div className="tray-bar">
        <button
          type="button"
          className="tray-toggle"
          aria-expanded={open}
          aria-controls="transfer-list"
          title={open ? tray.collapse : tray.expand}
          onClick={() => setOpen(!open)}
        >
          <Icon name={icon} />
          <span className="tray-line">{trayLine(summary)}</span>
          <span className="tray-chevron">
            <Icon name="down" />
          </span>
        </button>
        {singleSaved && (
          <FileActions
            path={singleSaved.path!}
            name={singleSaved.name}
            act={downloadAction(engine.bridge, singleSaved.path!)}
            onError={onError}
          />
        )}
        {!summary.pending && (
          <button type="button" className="link-button" onClick={clearFinished}>
            {tray.clear}
          </button>
        )}
      </div>
      {summary.pending && (
        <div className="tray-progress">
          <div className="tray-progress-bar" style={{ transform: `scaleX(${ratio})` }} />
        </div>
      )}
      <div className="tray-list" id="transfer-list" hidden={!open}>
        <TransfersPanel engine={engine} onError={onError} onRepairContent={onRepairContent} />
        {rows
          .filter((item) => item.batchId === undefined)
          .map((item) => (
            <TransferRow
              key={item.id}
              item={item}
              bridge={engine.bridge}
              retry={retryOf(item)}
              onHide={() => hide(item)}
              onCancel={() => report(() => engine.cancel(item.id))}
              onError={onError}
              onRepairContent={onRepairContent}
            />
          ))}
      </div>
    </section>
  );
}
