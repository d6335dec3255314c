// One transfer as a row of the tray's list, and the open and reveal buttons
// of a saved download.
// Touches: DOM; the bridge only through the engine's.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useCatalogue } from "../i18n/catalogue";
import { errorMessage } from "../i18n/errorMessages";
import { formatBytes, formatNumber } from "../i18n/format";
import { fileNameOf, isSafeToOpen } from "../kit/fileKinds";
import { Icon } from "../kit/Icon";
import { SafeName } from "../kit/SafeName";
import type { TransferItem } from "./engine";
import type { TransferBridge } from "./native";

export const contentPolicyCorrupt = "assistant_content_policy_corrupt";

// Whether a failure, or one of the failures it joins, carries the code.
export function carriesCode(error: unknown, code: string, depth = 0): boolean {
  if (error === code) return true;
  if (typeof error !== "object" || error === null || depth > 4) return false;
  if ((error as { code?: unknown }).code === code) return true;
  if (error instanceof AggregateError) return error.errors.some((member: unknown) => carriesCode(member, code, depth + 1));
  return false;
}

export const isSavedDownload = (item: TransferItem) =>
  item.direction === "download" && item.status === "done" && item.path !== undefined;

export interface FileActionsProps {
  path: string;
  name: string;
  // Opens or reveals the saved file.
  act: (reveal: boolean) => Promise<unknown>;
  onError: (error: unknown) => void;
}

// "Open" only for a name whose kind is safe to hand to the desktop; "Show in folder" always.
export function FileActions({ path, name, act, onError }: FileActionsProps) {
  const { transfers } = useCatalogue()();
  const run = (reveal: boolean) => () => void act(reveal).catch(onError);
  return (
    <span className="transfer-actions">
      {isSafeToOpen(fileNameOf(path)) && (
        <button type="button" className="button quiet" onClick={run(false)} aria-label={transfers.actionLabel(transfers.open, name)}>
          {transfers.open}
        </button>
      )}
      <button type="button" className="button quiet" onClick={run(true)} aria-label={transfers.actionLabel(transfers.reveal, name)}>
        {transfers.reveal}
      </button>
    </span>
  );
}

// A single download's file through the workspace's open and reveal commands.
export function downloadAction(bridge: TransferBridge, path: string) {
  return (reveal: boolean) => bridge.invoke(reveal ? "download_reveal" : "download_open", { path });
}

function statusText(item: TransferItem, texts: ReturnType<ReturnType<typeof useCatalogue>>): string {
  const { transfers, versions } = texts;
  switch (item.status) {
    case "queued":
      return transfers.queued;
    case "done":
      if (item.direction === "download") {
        if (item.destination !== undefined && item.destination !== item.path) return transfers.downloadedToDestination;
        const saved = item.path === undefined ? item.name : fileNameOf(item.path);
        return saved !== item.name ? transfers.savedAs(saved) : transfers.downloaded;
      }
      if (item.skipped === true) return transfers.skipped;
      return item.unchanged ? versions.unchanged : transfers.uploaded;
    case "cancelled":
      return transfers.cancelled;
    case "error":
      return item.error === undefined ? transfers.failed : errorMessage(item.error);
    case "active": {
      if (item.phase === "offline") return transfers.offline;
      if (item.phase === "waiting") return transfers.waiting;
      if (item.phase === "materializing") return transfers.materializing;
      const direction = item.direction === "upload" ? transfers.uploading : transfers.downloading;
      const percent = item.size > 0 ? Math.floor((item.sent / item.size) * 100) : 0;
      const left = item.speed > 0 ? formatNumber(Math.ceil((item.size - item.sent) / item.speed)) : null;
      return transfers.progress(direction, formatNumber(percent), formatBytes(item.speed), left);
    }
  }
}

export interface TransferRowProps {
  item: TransferItem;
  bridge: TransferBridge;
  retry: (() => void) | null;
  onHide: () => void;
  onCancel: () => void;
  onError: (error: unknown) => void;
  onRepairContent?: (() => void) | undefined;
}

export function TransferRow({ item, bridge, retry, onHide, onCancel, onError, onRepairContent }: TransferRowProps) {
  const texts = useCatalogue()();
  const { transfers, common, assistantContentRecovery } = texts;
  const saved = isSavedDownload(item);
  const running = item.status === "queued" || item.status === "active";
  const failed = item.status === "error";
  const label = (action: string) => transfers.actionLabel(action, item.name);
  const status = statusText(item, texts);
  const classes = ["transfer", item.status, saved ? "saved" : ""].filter(Boolean).join(" ");
  // A finished row that has faded out leaves the page's focus order and can
  // no longer be clicked where it no longer shows.
  const [faded, setFaded] = useState(false);
  const ended = item.status === "done" || item.status === "cancelled";
  const rowRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = rowRef.current;
    if (!ended || element === null) return;
    const onEnd = (event: Event) => {
      if (event.target === element) setFaded(true);
    };
    element.addEventListener("animationend", onEnd);
    return () => element.removeEventListener("animationend", onEnd);
  }, [ended]);
  let secondary: ReactNode = <span className="transfer-status">{status}</span>;
  if (failed) {
    secondary = (
      <span className="transfer-status field-error" role="alert">
        {status}
      </span>
    );
  }
  return (
    <div ref={rowRef} className={classes} tabIndex={-1} hidden={ended && faded}>
      <div className="transfer-info">
        <span className="transfer-name">
          <SafeName name={item.name} />
        </span>
        {secondary}
        {item.destination !== undefined && item.destination !== item.path && (
          <span className="transfer-destination">
            {transfers.destination}: <SafeName name={item.destination} />
          </span>
        )}
        {!failed && item.batchId === undefined && (
          <progress value={item.sent} max={Math.max(1, item.size)} aria-label={transfers.progressLabel(item.name)} />
        )}
        {!failed && item.error !== undefined && (
          <span className="field-error" role="alert">
            {errorMessage(item.error)}
          </span>
        )}
      </div>
      <span className="transfer-buttons">
        {onRepairContent && carriesCode(item.error, contentPolicyCorrupt) && (
          <button type="button" className="button quiet" onClick={onRepairContent}>
            {assistantContentRecovery.repair}
          </button>
        )}
        {saved && <FileActions path={item.path!} name={item.name} act={downloadAction(bridge, item.path!)} onError={onError} />}
        {retry && (
          <button type="button" className="icon-button" onClick={retry} aria-label={label(transfers.retry)} title={transfers.retry}>
            <Icon name="refresh" />
          </button>
        )}
        {running ? (
          <button type="button" className="button quiet" onClick={onCancel} aria-label={label(common.cancel)}>
            {common.cancel}
          </button>
        ) : (
          <button type="button" className="button quiet" onClick={onHide} aria-label={label(common.hide)}>
            {common.hide}
          </button>
        )}
      </span>
    </div>
  );
}
