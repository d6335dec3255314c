// The receipt under the answer of a run that carried out a plan: what was
// done, what was skipped or failed and why, space notes, and undo.
// Touches: DOM (React elements only).
import { useState } from "react";
import { catalogue, formatBytes, useCatalogue } from "../../i18n";
import { SafeName } from "../../kit/SafeName";
import type { ExecutedPlanRecord } from "../controller/types";
import { resultRows, type ResultRow } from "../history/resultRows";
import { Pagination } from "./Pagination";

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
    <ul className="assistant-result-rows">
      <Pagination
        items={rows}
        render={(row, index) => (
          <li key={`${row.id}:${index}`}>
            <SafeName name={row.name} />
            {row.reason !== "" && <span className="assistant-activity-detail">{row.reason}</span>}
          </li>
        )}
      />
    </ul>
  );
}

export function PlanResults({ plan, busy, canUndo, restoresFromCloud, hasJournal, undoResult, onUndo, onOpenTrash, onReveal }: PlanResultsProps) {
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
  return (
    <section className="assistant-receipt" data-status={receipt.status}>
      {done.length > 0 ? (
        <button type="button" className="assistant-receipt-line" aria-expanded={showDone} onClick={() => setShowDone(!showDone)}>
          {line}
        </button>
      ) : (
        <p className="assistant-receipt-line">{line}</p>
      )}
      {showDone && <RowList rows={done} />}
      {plan.keptFiles !== undefined && plan.keptFiles.length > 0 && (
        <p className="assistant-receipt-note">{texts.assistant.keptFiles(plan.keptFiles.length, plan.keptFolder ?? "")}</p>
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
