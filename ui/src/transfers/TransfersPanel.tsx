// The batches of the transfers and the banner offering to resume unfinished
// uploads; each batch summarised, its entries in a virtual list.
// Touches: DOM; the bridge only through the engine's.
import { useState, useSyncExternalStore, type ReactNode, type UIEvent } from "react";
import { useCatalogue } from "../i18n/catalogue";
import { errorMessage } from "../i18n/errorMessages";
import { formatBytes, formatNumber } from "../i18n/format";
import { Icon } from "../kit/Icon";
import { SafeName } from "../kit/SafeName";
import type { BatchEngine } from "./batches";
import type { BatchEntry, TransferBatch, TransferItem } from "./engine";
import { FileActions, carriesCode, contentPolicyCorrupt } from "./TransferRow";
import "./transfers.css";

export const virtualList = { rowHeight: 80, rendered: 20, overscan: 5, maxHeight: 400 } as const;

// The rows of the window that a scroll offset shows, with some rows above it.
export function visibleRange(count: number, offset: number): { first: number; end: number } {
  const first = Math.max(0, Math.floor(offset / virtualList.rowHeight) - virtualList.overscan);
  return { first, end: Math.min(count, first + virtualList.rendered) };
}

export function VirtualList({ count, row }: { count: number; row: (index: number) => ReactNode }) {
  const [offset, setOffset] = useState(0);
  const { first, end } = visibleRange(count, offset);
  const rows: ReactNode[] = [];
  for (let index = first; index < end; index += 1) {
    rows.push(
      <div
        key={index}
        className="batch-entry"
        style={{ position: "absolute", top: index * virtualList.rowHeight, height: virtualList.rowHeight, left: 0, right: 0 }}
      >
        {row(index)}
      </div>,
    );
  }
  return (
    <div
      className="batch-entries"
      style={{ maxHeight: virtualList.maxHeight, overflowY: "auto" }}
      onScroll={(event: UIEvent<HTMLDivElement>) => setOffset(event.currentTarget.scrollTop)}
    >
      <div style={{ position: "relative", height: count * virtualList.rowHeight }}>{rows}</div>
    </div>
  );
}

export interface TransfersPanelProps {
  engine: BatchEngine;
  onError: (error: unknown) => void;
  onRepairContent?: (() => void) | undefined;
}

const noItems: TransferItem[] = [];

export function TransfersPanel({ engine, onError, onRepairContent }: TransfersPanelProps) {
  const texts = useCatalogue()();
  const { transfers } = texts;
  const items = useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.getSnapshot(),
  );
  const batches = useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.getBatches(),
  );
  const unfinished = useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.getUnfinished(),
  );
  if (batches.length === 0 && unfinished.length === 0) return null;
  const report = (run: () => Promise<unknown>) => () => void run().catch(onError);
  return (
    <section className="transfers" aria-label={transfers.title}>
      {unfinished.length > 0 && (
        <div role="status" className="unfinished-banner">
          <Icon name="upload" />
          <span className="unfinished-text">{transfers.unfinished(unfinished.length)}</span>
          <button type="button" className="button" onClick={report(() => engine.recoverUploads(true))}>
            {transfers.resume}
          </button>
          <button type="button" className="button quiet" onClick={report(() => engine.recoverUploads(false))}>
            {transfers.discard}
          </button>
        </div>
      )}
      {batches.map((batch) => (
        <BatchSummary
          key={batch.id}
          engine={engine}
          batch={batch}
          items={items.length === 0 ? noItems : items.filter((item) => item.batchId === batch.id)}
          onError={onError}
          onRepairContent={onRepairContent}
        />
      ))}
    </section>
  );
}

interface BatchSummaryProps {
  engine: BatchEngine;
  batch: TransferBatch;
  items: TransferItem[];
  onError: (error: unknown) => void;
  onRepairContent?: (() => void) | undefined;
}

const isDoneFolder = (entry: BatchEntry) => entry.directory === true && entry.status === "done";

function BatchSummary({ engine, batch, items, onError, onRepairContent }: BatchSummaryProps) {
  const texts = useCatalogue()();
  const { transfers, common, assistantContentRecovery } = texts;
  const byId = new Map(items.map((item) => [item.id, item]));
  let size = 0;
  let sent = 0;
  let speed = 0;
  for (const item of items) {
    size += Math.max(0, item.size);
    sent += Math.max(0, item.sent);
    if (item.status === "active") speed += item.speed;
  }
  const offline = items.some((item) => item.phase === "offline");
  const waiting = items.some((item) => item.phase === "waiting");
  const shown = batch.entries.filter((entry) => !isDoneFolder(entry));
  const busy = batch.preparing || batch.entries.some((entry) => entry.status === "accepted");
  const count = (status: BatchEntry["status"]) => shown.filter((entry) => entry.status === status).length;
  const ended = count("failed") + count("cancelled");
  const download = batch.direction === "download";
  let headline: string;
  if (batch.preparing) {
    headline = transfers.preparingCount(formatNumber(batch.entries.length), formatNumber(Math.max(batch.total, batch.entries.length)));
  } else if (download) headline = transfers.downloadBatchSummary(count("done"), shown.length, ended);
  else headline = transfers.batchSummary(count("done"), shown.length, count("skipped"), ended);
  const left = speed > 0 ? formatNumber(Math.ceil((size - sent) / speed)) : null;
  const repairable =
    onRepairContent !== undefined &&
    (carriesCode(batch.error, contentPolicyCorrupt) || batch.entries.some((entry) => carriesCode(entry.error, contentPolicyCorrupt)));
  const report = (run: () => Promise<unknown>) => () => void run().catch(onError);

  const entryRow = (index: number) => {
    const entry = shown[index]!;
    const item = entry.transferId === undefined ? undefined : byId.get(entry.transferId);
    const savedPath = item?.path ?? entry.destination;
    const canRetryPreparation = entry.retryable === true && !batch.preparing;
    const canRetryJob = entry.status === "failed" && item?.canRetry === true;
    return (
      <div className="transfer batch-item">
        <div className="transfer-info">
          <span className="transfer-name">
            <EntryName entry={entry} />
          </span>
          <EntryStatus entry={entry} item={item} download={download} />
        </div>
        <span className="transfer-buttons">
          {download && entry.status === "done" && savedPath !== undefined && (
            <FileActions
              path={savedPath}
              name={entry.path}
              act={(reveal) => engine.bridge.invoke("download_action", { path: savedPath, reveal })}
              onError={onError}
            />
          )}
          {(canRetryPreparation || canRetryJob) && (
            <button
              type="button"
              className="icon-button"
              title={transfers.retry}
              aria-label={transfers.actionLabel(transfers.retry, entry.path)}
              onClick={
                canRetryPreparation
                  ? report(() => engine.retryPreparation(entry.id))
                  : () => engine.retry(entry.transferId!)
              }
            >
              <Icon name="refresh" />
            </button>
          )}
          {entry.status === "accepted" && entry.transferId !== undefined && (
            <button
              type="button"
              className="button quiet"
              aria-label={transfers.actionLabel(common.cancel, entry.path)}
              onClick={report(() => engine.cancel(entry.transferId!))}
            >
              {common.cancel}
            </button>
          )}
        </span>
      </div>
    );
  };

  return (
    <div className="transfer batch-summary">
      <div className="transfer-info">
        <span className="transfer-info-line" role="status">
          {headline}
        </span>
        <span className="transfer-status">
          {offline
            ? transfers.offline
            : waiting
              ? transfers.waiting
              : transfers.batchProgress(formatBytes(sent), formatBytes(size), left)}
        </span>
        <progress value={sent} max={Math.max(1, size)} aria-label={transfers.progressLabel(headline)} />
        {batch.error !== undefined && (
          <span className="field-error" role="alert">
            {errorMessage(batch.error)}
          </span>
        )}
        {repairable && (
          <button type="button" className="button quiet" onClick={onRepairContent}>
            {assistantContentRecovery.repair}
          </button>
        )}
        {shown.length > 0 && (
          <details className="batch-details">
            <summary>{transfers.details}</summary>
            <VirtualList count={shown.length} row={entryRow} />
          </details>
        )}
      </div>
      {!busy && (
        <span className="transfer-buttons">
          <button type="button" className="button quiet" onClick={report(() => engine.dismissBatch(batch.id))}>
            {common.hide}
          </button>
        </span>
      )}
    </div>
  );
}

// The local path, or the path and the cloud name it was given; each part isolated.
function EntryName({ entry }: { entry: BatchEntry }) {
  const { transfers } = useCatalogue()();
  const destination = entry.destination;
  if (destination === undefined || destination === entry.path) return <SafeName name={entry.path} />;
  const text = transfers.nameMapping("\u0000", "\u0001");
  const first = text.indexOf("\u0000");
  const second = text.indexOf("\u0001");
  if (first < 0 || second < first) return <SafeName name={transfers.nameMapping(entry.path, destination)} />;
  const before = text.slice(0, first);
  const between = text.slice(first + 1, second);
  const after = text.slice(second + 1);
  return (
    <>
      {before}
      <SafeName name={entry.path} />
      {between}
      <SafeName name={destination} />
      {after}
    </>
  );
}

function EntryStatus({ entry, item, download }: { entry: BatchEntry; item: TransferItem | undefined; download: boolean }) {
  const { transfers } = useCatalogue()();
  let text: string | null;
  if (entry.error !== undefined) text = errorMessage(entry.error);
  else if (entry.status === "done") text = download ? transfers.downloaded : transfers.uploaded;
  else if (entry.status === "cancelled") text = transfers.cancelled;
  // A file skipped at the conflict question carries no reason of its own.
  else if (entry.status === "skipped") text = null;
  else if (item?.status === "active") {
    if (item.phase === "offline") text = transfers.offline;
    else if (item.phase === "waiting") text = transfers.waiting;
    else if (item.phase === "materializing") text = transfers.materializing;
    else text = download ? transfers.downloading : transfers.uploading;
  } else text = transfers.queued;
  if (text === null) return null;
  const failed = entry.status === "failed" || (entry.status === "skipped" && entry.error !== undefined);
  return <span className={failed ? "transfer-status field-error" : "transfer-status"}>{text}</span>;
}
