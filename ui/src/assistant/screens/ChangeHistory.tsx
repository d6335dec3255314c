// The change history: every task the assistant carried out, newest first,
// with what it did and the undo of the whole task; then the changes made
// outside any plan, of which only the newest can be undone.
// Touches: DOM (React elements only).
import { useMemo } from "react";
import { catalogue, currentLocale, useCatalogue } from "../../i18n";
import { parentPath } from "../../kit/paths";
import { SafeName } from "../../kit/SafeName";
import type { ChangeTask, JournalEntry } from "../history/changes";
import { mergedPlan, restoreActionsForTrashed } from "../history/changes";
import { resultRows } from "../history/resultRows";
import { macFolderLabel } from "./labels";

interface PlanJournal {
  journal: readonly string[];
}

export interface ChangeActions {
  getChangeTasks(): ChangeTask[];
  canUndoTask(task: ChangeTask): boolean;
  // Starts the undo of a whole task (a card to approve in the chat).
  restorePlan(task: ChangeTask): unknown;
  undo(ids?: string[]): Promise<number>;
}

export interface ChangeHistoryProps {
  // Every executed plan there is: the conversations', the current work's
  // and the archived ones; their journal ids tell plan changes apart.
  plans: readonly PlanJournal[];
  journal: readonly JournalEntry[];
  journalReady: boolean;
  busy: boolean;
  controller: ChangeActions;
}

function when(value: number): string {
  return new Intl.DateTimeFormat(currentLocale(), { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }).format(value);
}

// The upload's source folder and the result counts of a task.
function taskSummary(task: ChangeTask): string {
  const texts = catalogue();
  const merged = mergedPlan(task);
  const upload = merged.items.find((item) => item.action.name === "upload");
  const rows = resultRows(merged, texts.assistant.skipped, texts.assistant.failed, texts.assistant.done, texts.assistant.cancelled);
  const counts = texts.assistant.resultSummary({ done: rows.counts.done, skipped: rows.counts.skipped, failed: rows.counts.failed });
  if (upload === undefined) return counts;
  const whole = (upload.children?.length ?? 0) > 0 || "folderInfo" in upload;
  const source = (upload as { sourceFolder?: string }).sourceFolder ?? (whole ? upload.label : parentPath(upload.label));
  return `${macFolderLabel(source)} → Velun · ${counts}`;
}

function TaskRow({ task, busy, journalReady, controller }: { task: ChangeTask; busy: boolean; journalReady: boolean; controller: ChangeActions }) {
  const texts = useCatalogue()();
  const merged = mergedPlan(task);
  const undoable = merged.journal.length > 0 || restoreActionsForTrashed(merged).length > 0;
  return (
    <li className="assistant-change">
      <p className="assistant-change-title">
        <SafeName name={task.title} />
      </p>
      <p className="assistant-sheet-note">{when(task.createdAt)}</p>
      <p className="assistant-sheet-note">
        <SafeName name={taskSummary(task)} />
      </p>
      {task.undoneAt !== undefined ? (
        <p className="assistant-sheet-note">{texts.round3Undo.alreadyUndone}</p>
      ) : (
        undoable && (
          <button type="button" disabled={busy || !journalReady || !controller.canUndoTask(task)} onClick={() => controller.restorePlan(task)}>
            {texts.assistant.undoPlan}
          </button>
        )
      )}
    </li>
  );
}

export function ChangeHistory({ plans, journal, journalReady, busy, controller }: ChangeHistoryProps) {
  const texts = useCatalogue()();
  // The tasks are built from these plans (and named in the interface
  // language): not again while they stay, as with every streamed word of a
  // running conversation.
  const tasks = useMemo(() => controller.getChangeTasks(), [controller, plans, texts]);
  const inPlans = new Set(plans.flatMap((plan) => plan.journal));
  const loose = journal.filter((entry) => !inPlans.has(entry.id)).reverse();
  const newest = journal[journal.length - 1];
  return (
    <div className="assistant-changes">
      <p className="assistant-sheet-note">{texts.assistant.undoHint}</p>
      {plans.length === 0 && journal.length === 0 && <p>{texts.assistant.noChanges}</p>}
      <ul>
        {tasks.map((task) => (
          <TaskRow key={task.id} task={task} busy={busy} journalReady={journalReady} controller={controller} />
        ))}
        {loose.map((entry) => (
          <li key={entry.id} className="assistant-change">
            <p>
              <SafeName name={macFolderLabel(entry.from)} /> → <SafeName name={macFolderLabel(entry.to)} />
            </p>
            {entry.createdAt !== undefined && <p className="assistant-sheet-note">{when(entry.createdAt)}</p>}
            {entry === newest && (
              <button type="button" disabled={busy || !journalReady} onClick={() => void controller.undo([entry.id])}>
                {texts.assistant.undoPlan}
              </button>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
