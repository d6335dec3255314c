// The receipt under the answer of a run that carried out a plan: what was
// done, what was skipped or failed and why, space notes, and undo.
// Touches: DOM (React elements only).
import { useState } from "react";
import { catalogue, formatBytes, formatNumber, useCatalogue } from "../../i18n";
import { baseName, parentPath } from "../../kit/paths";
import { SafeName } from "../../kit/SafeName";
import type { ExecutedPlanRecord } from "../controller/types";
import { restoreActionsForTrashed } from "../history/changes";
import { resultRows, type ResultRow } from "../history/resultRows";
import { resultValue, type ToolResultBlock } from "../loop/results";
import { macFolderLabel } from "./labels";
import { Pagination } from "./Pagination";
import "./sheets.css";

export type ReceiptStatus = "executed" | "pending" | "cancelled" | "stopped" | "finished";

export function receiptOf(plan: Pick<ExecutedPlanRecord, "items" | "results" | "cancelled">) {
  const texts = catalogue().assistant;
  const result = resultRows(plan, texts.skipped, texts.failed, texts.done, texts.cancelled);
  const { counts } = result;
  const status: ReceiptStatus =
    counts.done > 0
      ? "executed"
      : counts.pending > 0
        ? "pending"
        : plan.cancelled === true
          ? "cancelled"
          : result.stopped
            ? "stopped"
            : "finished";
  const trashedBytes = result.rows
    .filter((row) => row.status === "done" && row.action === "trash_local")
    .reduce((sum, row) => sum + (row.size ?? 0), 0);
  return { ...result, status, trashedBytes };
}

const desktopFolder = /^\/(?:Users|home)\/[^/]+\/Desktop(?=\/|$)/;
const linksShown = 5;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

// A place a plan's results landed in: a local folder (revealed with the
// file in it) or a cloud folder (opened with the item selected).
export type ResultLink =
  | { kind: "local"; key: string; folder: string; path: string }
  | { kind: "cloud"; key: string; folderId: string; itemId?: string; name: string };

// The successful part of a result: its value, or what was completed
// before it failed.
function successValue(block: ToolResultBlock): Json | undefined {
  const value = resultValue(block);
  if (!isObject(value)) return undefined;
  if (isObject(value.completed)) return value.completed;
  return block.is_error === true ? undefined : value;
}

// The distinct places the results went to, local folders by their path and
// cloud folders by id; uploaded originals count too unless they were trashed.
export function resultLinks(plan: Pick<ExecutedPlanRecord, "items" | "results">): ResultLink[] {
  const links = new Map<string, ResultLink>();
  const trashed = new Set(
    plan.items
      .filter((item) => item.action.name === "trash_local")
      .filter((item) => plan.results.some((block) => block.tool_use_id === item.action.id && successValue(block) !== undefined))
      .map((item) => item.label),
  );
  const local = (path: string) => {
    const folder = parentPath(path);
    if (folder !== "" && !links.has(`local:${folder}`)) links.set(`local:${folder}`, { kind: "local", key: `local:${folder}`, folder, path });
  };
  for (const block of plan.results) {
    const value = successValue(block);
    if (value === undefined) continue;
    for (const target of Array.isArray(value.targets) ? value.targets.filter(isObject) : []) {
      if (typeof target.path === "string") local(target.path);
      else if (typeof target.folderId === "string" && !links.has(`cloud:${target.folderId}`)) {
        links.set(`cloud:${target.folderId}`, {
          kind: "cloud",
          key: `cloud:${target.folderId}`,
          folderId: target.folderId,
          ...(typeof target.itemId === "string" ? { itemId: target.itemId } : {}),
          name: typeof target.folderName === "string" ? target.folderName : typeof target.name === "string" ? target.name : "",
        });
      }
    }
    for (const uploaded of Array.isArray(value.uploaded) ? value.uploaded.filter(isObject) : []) {
      if (typeof uploaded.path === "string" && !trashed.has(uploaded.path)) local(uploaded.path);
    }
  }
  return [...links.values()];
}

// The files a plan left in place: kept as their paths, or as a number by
// plans stored that way.
const keptCount = (value: unknown) => (Array.isArray(value) ? value.length : typeof value === "number" ? value : 0);

function ResultLinks({ links, onReveal, onOpenCloud }: { links: readonly ResultLink[]; onReveal(path: string): void; onOpenCloud?(folderId: string, itemId?: string): void }) {
  const texts = useCatalogue()();
  const [all, setAll] = useState(false);
  const locals = links.filter((link) => link.kind === "local").length;
  const clouds = links.length - locals;
  const shown = all ? links : links.slice(0, linksShown);
  return (
    <div className="assistant-receipt-links">
      {shown.map((link) =>
        link.kind === "local" ? (
          <button key={link.key} type="button" onClick={() => onReveal(link.path)}>
            {texts.assistant.showFinder}
            {locals > 1 && (
              <>
                : <SafeName name={baseName(macFolderLabel(link.folder)) || link.folder} />
              </>
            )}
          </button>
        ) : (
          onOpenCloud !== undefined && (
            <button key={link.key} type="button" onClick={() => onOpenCloud(link.folderId, link.itemId)}>
              {texts.assistant.openVelun}
              {clouds > 1 && link.name !== "" && (
                <>
                  : <SafeName name={link.name} />
                </>
              )}
            </button>
          )
        ),
      )}
      {!all && links.length > linksShown && (
        <button type="button" onClick={() => setAll(true)}>
          {texts.assistant.showAll} ({formatNumber(links.length)})
        </button>
      )}
    </div>
  );
}

export interface PlanResultsProps {
  plan: ExecutedPlanRecord;
  busy: boolean;
  // Whether the whole task can still be undone, and whether undoing it
  // downloads files back from the cloud (decided by the change history).
  canUndo: boolean;
  restoresFromCloud: boolean;
  hasJournal: boolean;
  undoResult?: { kind: "finished" | "partial"; count: number };
  onUndo(): void;
  onOpenTrash(): void;
  onReveal(path: string): void;
  // Opens a cloud folder in the main window with the item selected.
  onOpenCloud?(folderId: string, itemId?: string): void;
}

function statusText(status: ReceiptStatus, replaced: boolean): string {
  const texts = catalogue();
  switch (status) {
    case "cancelled":
      return replaced ? texts.assistantPolish.planReplaced : texts.assistant.planCancelled;
    case "stopped":
      return texts.assistant.planStopped;
    case "pending":
      return texts.assistant.resultPending;
    default:
      return texts.assistant.planFinished;
  }
}

function RowList({ rows }: { rows: readonly ResultRow[] }) {
  return (
    <Pagination
      items={rows}
      wrap={(shown) => <ul className="assistant-result-rows">{shown}</ul>}
      render={(row, index) => (
        <li key={`${row.id}:${index}`}>
          <SafeName name={row.name} />
          {row.reason !== "" && <span className="assistant-activity-detail">{row.reason}</span>}
        </li>
      )}
    />
  );
}

export function PlanResults({ plan, busy, canUndo, restoresFromCloud, hasJournal, undoResult, onUndo, onOpenTrash, onReveal, onOpenCloud }: PlanResultsProps) {
  const texts = useCatalogue()();
  const [showDone, setShowDone] = useState(false);
  const receipt = receiptOf(plan);
  const done = receipt.rows.filter((row) => row.status === "done");
  const skipped = receipt.rows.filter((row) => row.status === "skipped");
  const failed = receipt.rows.filter((row) => row.status === "failed");
  const line =
    undoResult !== undefined
      ? texts.round3Undo[undoResult.kind](undoResult.count)
      : receipt.uploaded > 0
        ? texts.assistant.resultUploaded(receipt.uploaded, receipt.destination)
        : receipt.counts.done > 0
          ? texts.assistant.resultChanged(receipt.counts.done)
          : statusText(receipt.status, plan.replaced === true);
  const before = plan.spaceBefore;
  const after = plan.spaceAfter;
  const freeBefore = before !== undefined ? formatBytes(before) : "";
  const freeAfter = after !== undefined ? formatBytes(after) : "";
  const spaceGrew = before !== undefined && after !== undefined && after > before && freeBefore !== freeAfter;
  const desktop = done.map((row) => desktopFolder.exec(row.source)?.[0]).find((path) => path !== undefined);
  const showUndo = receipt.counts.done > 0 || hasJournal || restoresFromCloud;
  // A tidy-up went through whole: originals went to the Trash after their
  // upload, and nothing failed, waits or was skipped.
  const tidy =
    restoreActionsForTrashed(plan).length > 0 && receipt.counts.failed === 0 && receipt.counts.pending === 0 && receipt.counts.skipped === 0;
  const uploadedSources = done.filter((row) => row.action === "upload").map((row) => row.source);
  const desktopOnly = uploadedSources.length > 0 && uploadedSources.every((source) => desktopFolder.test(source));
  const links = resultLinks(plan);
  const kept = keptCount(plan.keptFiles);
  return (
    <section className="assistant-receipt" data-status={receipt.status}>
      {tidy && (
        <div className="assistant-tidy">
          <p className="assistant-tidy-title">{desktopOnly ? texts.assistant.tidyDonePlace(texts.assistant.macFolders.Desktop) : texts.assistant.tidyDone}</p>
          <div className="assistant-tidy-tiles">
            <p>
              <strong>{formatNumber(kept)}</strong> {texts.assistant.tileFiles(kept)}
            </p>
            <p>
              <strong>{formatBytes(receipt.trashedBytes)}</strong> {texts.assistant.tileSpace}
            </p>
            <p>
              <strong>{formatNumber(receipt.uploaded)}</strong> {texts.assistant.tileVelun(receipt.uploaded)}
            </p>
          </div>
          <p className="assistant-sheet-note">{texts.assistant.tidyKeptNote}</p>
        </div>
      )}
      {done.length > 0 ? (
        <button type="button" className="assistant-receipt-line" aria-expanded={showDone} onClick={() => setShowDone(!showDone)}>
          {line}
        </button>
      ) : (
        <p className="assistant-receipt-line">{line}</p>
      )}
      {showDone && <RowList rows={done} />}
      {kept > 0 && (
        <p className="assistant-receipt-note">{texts.assistant.keptFiles(kept, macFolderLabel(plan.keptFolder ?? ""))}</p>
      )}
      {receipt.trashedBytes > 0 && <p className="assistant-receipt-note">{texts.assistant.trashSpaceNote}</p>}
      {spaceGrew && <p className="assistant-receipt-note">{texts.assistant.freeSpace(`${freeBefore} → ${freeAfter}`)}</p>}
      <div className="assistant-receipt-actions">
        {desktop !== undefined && (
          <button type="button" onClick={() => onReveal(desktop)}>
            {texts.assistant.showDesktop}
          </button>
        )}
        {showUndo && (
          <button type="button" disabled={busy || !canUndo} onClick={onUndo}>
            {texts.assistant.undoAll}
          </button>
        )}
        {receipt.trashedBytes > 0 && (
          <button type="button" onClick={onOpenTrash}>
            {texts.assistant.openMacTrash}
          </button>
        )}
      </div>
      {links.length > 0 && <ResultLinks links={links} onReveal={onReveal} {...(onOpenCloud !== undefined ? { onOpenCloud } : {})} />}
      {showUndo && (canUndo ? restoresFromCloud && <p>{texts.assistant.restoreFromVelun}</p> : <p>{texts.assistant.undoUnavailable}</p>)}
      {(skipped.length > 0 || failed.length > 0) && (
        <details className="assistant-receipt-problems">
          <summary>
            {[skipped.length > 0 ? texts.assistant.resultSkipped(skipped.length) : "", failed.length > 0 ? texts.assistant.resultFailed(failed.length) : ""]
              .filter(Boolean)
              .join(" · ")}
          </summary>
          <RowList rows={[...failed, ...skipped]} />
        </details>
      )}
    </section>
  );
}
