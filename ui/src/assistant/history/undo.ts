// Undoing changes: a whole task from its approval card, step by step with
// the progress saved after each step, and the newest single change of the
// merged journal.
// Touches: pure logic (the calls it is given).
import { catalogue } from "../../i18n";
import type { ToolCall } from "../contract/tools";
import { AssistantError, AssistantPartialAction } from "../errors";
import type { Decision, PreparedItem } from "../loop/plan";
import type { ExecutionResult } from "../loop/toolLoop";
import type { ChangeTask, JournalEntry, UndoPlan } from "./changes";

// The card of undo_changes: the task's steps, all of which must stay selected.
export function undoCard(call: ToolCall, task: ChangeTask | undefined, plan: () => Promise<UndoPlan>): Promise<PreparedItem> {
  if (task === undefined || task.undoneAt !== undefined) return Promise.reject(new AssistantError("assistant_undo_unavailable"));
  return plan().then((undo) => {
    const texts = catalogue().round3Undo;
    return {
      action: call,
      label: task.title,
      destination: texts.destination,
      notice: texts.consent,
      verified: false,
      size: undo.steps.reduce((sum, step) => sum + step.size, 0),
      children: undo.steps.map((step) => ({ id: step.id, label: step.label, size: step.size })),
      snapshot: undo,
    };
  });
}

export interface UndoDependencies {
  journal(signal: AbortSignal): Promise<readonly JournalEntry[]>;
  undoEntry(entry: JournalEntry, signal: AbortSignal): Promise<void>;
  restore(item: PreparedItem, decision: Decision, signal: AbortSignal): Promise<ExecutionResult>;
  // Adds the step to the undo progress of every plan of the task and saves it.
  saveProgress(task: ChangeTask, stepId: string): Promise<void>;
  // Marks every plan of the task undone and saves the history.
  finish(task: ChangeTask): Promise<void>;
  progress?(done: number, total: number, restoredBytes: number): void;
}

export async function executeUndo(
  item: PreparedItem,
  decision: Decision,
  deps: UndoDependencies,
  signal: AbortSignal,
): Promise<ExecutionResult> {
  const undo = item.snapshot as UndoPlan;
  const selected = new Set(decision.selected);
  if (!selected.has(item.action.id) || undo.steps.some((step) => !selected.has(step.id))) {
    throw new AssistantError("assistant_invalid_decision");
  }
  let undoneCount = 0;
  let restoredBytes = 0;
  const value = () => ({ undoneTask: undo.task.id, undoneCount, restoredBytes });
  try {
    for (const step of undo.steps) {
      signal.throwIfAborted();
      if (step.kind === "journal") {
        const journal = await deps.journal(signal);
        if (journal[journal.length - 1]?.id !== step.entry.id) throw new AssistantError("assistant_undo_order");
        await deps.undoEntry(step.entry, signal);
      } else {
        const only = { selected: [step.item.action.id], trashOriginals: false, secondConfirmed: [] };
        const result = await deps.restore(step.item, only, signal);
        if (result.isError === true) throw new AssistantError("assistant_undo_unavailable");
        restoredBytes += step.size;
      }
      undoneCount += 1;
      await deps.saveProgress(undo.task, step.id);
      deps.progress?.(undoneCount, undo.steps.length, restoredBytes);
    }
    await deps.finish(undo.task);
  } catch (error) {
    if (undoneCount === 0) throw error;
    throw new AssistantPartialAction({ ...value(), incomplete: true }, error);
  }
  return { value: value() };
}

export interface SingleUndoHandlers {
  description(id: string, signal: AbortSignal): Promise<void>;
  inbox(id: string, signal: AbortSignal): Promise<void>;
  uploadRequest(id: string, signal: AbortSignal): Promise<void>;
  share(id: string, signal: AbortSignal): Promise<void>;
  // `assistant_undo` {id, activityId}, repeated while the disk is busy.
  native(id: string, signal: AbortSignal): Promise<void>;
}

// One journal entry undone by whoever keeps it, told apart by its id's prefix.
export function undoJournalEntry(id: string, handlers: SingleUndoHandlers, signal: AbortSignal): Promise<void> {
  if (id.startsWith("description:")) return handlers.description(id, signal);
  if (id.startsWith("inbox:")) return handlers.inbox(id, signal);
  if (id.startsWith("upload-request:")) return handlers.uploadRequest(id, signal);
  if (id.startsWith("share:")) return handlers.share(id, signal);
  return handlers.native(id, signal);
}

// The newest change undone (or, given ids, the newest changes while they are
// among them); answers how many were undone.
export async function undoNewest(
  journal: (signal: AbortSignal) => Promise<readonly JournalEntry[]>,
  handlers: SingleUndoHandlers,
  signal: AbortSignal,
  ids?: readonly string[],
  undone?: (count: number) => void,
): Promise<number> {
  const wanted = ids === undefined ? null : new Set(ids);
  const times = ids === undefined ? 1 : ids.length;
  let count = 0;
  let entries = await journal(signal);
  for (let round = 0; round < times; round++) {
    signal.throwIfAborted();
    const newest = entries[entries.length - 1];
    if (newest === undefined || (wanted !== null && !wanted.has(newest.id))) break;
    await undoJournalEntry(newest.id, handlers, signal);
    count += 1;
    undone?.(count);
    entries = await journal(signal);
  }
  return count;
}
