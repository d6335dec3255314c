// The change history: executed plans grouped into tasks, the merged journal
// of local and client-side changes, which tasks can still be undone, and the
// plan of a whole task's undo.
// Touches: pure logic.
import { catalogue } from "../../i18n";
import { readOnlyToolNames } from "../contract/toolInputs";
import { AssistantError } from "../errors";
import type { PreparedItem } from "../loop/plan";
import { countResultRows, resultValue, type ToolResultBlock } from "../loop/results";
import type { DescriptionEntry, InboxEntry, RefEntry } from "../storage/journals";
import { resultRows, type PlanItemLike } from "./resultRows";

export interface ExecutedPlan {
  id: string;
  createdAt: number;
  items: PlanItemLike[];
  results: ToolResultBlock[];
  journal: string[];
  taskId?: string;
  taskTitle?: string;
  undoneAt?: number;
  undoProgress?: string[];
}

export interface ChangeTask {
  id: string;
  title: string;
  createdAt: number;
  plans: ExecutedPlan[];
  undoneAt?: number;
}

export interface JournalEntry {
  id: string;
  from: string;
  to: string;
  createdAt?: number;
  [field: string]: unknown;
}

export interface PlanGroup {
  plans: readonly ExecutedPlan[];
  // The conversation's title; none for archived plans.
  title?: string;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

const isActionItem = (item: PlanItemLike) => !readOnlyToolNames.has(item.action.name) && item.action.name !== "undo_changes";

// The changes one plan made: its done rows or its journal entries, whichever is more.
export function planChanges(plan: ExecutedPlan): number {
  const items = plan.items.filter(isActionItem);
  const ids = new Set(items.map((item) => item.action.id));
  const results = plan.results.filter((result) => ids.has(result.tool_use_id));
  const done = resultRows({ items, results }, "", "", "", "").counts.done;
  return Math.max(done, plan.journal.length);
}

// Tasks, newest first: the plans of one run together.
export function changeTasks(groups: readonly PlanGroup[]): ChangeTask[] {
  const tasks = new Map<string, ChangeTask>();
  for (const group of groups) {
    for (const plan of group.plans) {
      if (!plan.items.some(isActionItem) || planChanges(plan) === 0) continue;
      const id = plan.taskId ?? plan.id;
      const title = plan.taskTitle ?? group.title ?? catalogue().assistant.changes;
      const task = tasks.get(id) ?? { id, title, createdAt: plan.createdAt, plans: [] };
      task.createdAt = Math.min(task.createdAt, plan.createdAt);
      task.plans.push(plan);
      tasks.set(id, task);
    }
  }
  for (const task of tasks.values()) {
    task.plans.sort((a, b) => a.createdAt - b.createdAt);
    if (task.plans.every((plan) => plan.undoneAt !== undefined)) {
      task.undoneAt = Math.max(...task.plans.map((plan) => plan.undoneAt!));
    }
  }
  return [...tasks.values()].sort((a, b) => b.createdAt - a.createdAt);
}

export interface MergedPlan {
  id: string;
  taskId: string;
  taskTitle: string;
  createdAt: number;
  items: PlanItemLike[];
  results: ToolResultBlock[];
  journal: string[];
}

export function mergedPlan(task: ChangeTask): MergedPlan {
  return {
    id: task.id,
    taskId: task.id,
    taskTitle: task.title,
    createdAt: task.createdAt,
    items: task.plans.flatMap((plan) => plan.items),
    results: task.plans.flatMap((plan) => plan.results),
    journal: [...new Set(task.plans.flatMap((plan) => plan.journal))],
  };
}

export interface ClientJournals {
  descriptions: readonly DescriptionEntry[];
  inbox: readonly InboxEntry[];
  uploadRequests: readonly RefEntry[];
  shares: readonly RefEntry[];
}

// Every change that can be undone, oldest first, the newest last.
export function mergedJournal(native: readonly JournalEntry[], clients: ClientJournals): JournalEntry[] {
  const texts = catalogue();
  const entries: JournalEntry[] = [
    ...native,
    ...clients.inbox.map((entry) => ({ ...entry, from: texts.inbox.title, to: texts.inbox.undoLabel })),
    ...clients.uploadRequests.map((entry) => ({ ...entry, from: entry.name, to: texts.assistant.actions.create_upload_request })),
    ...clients.shares.map((entry) => ({ ...entry, from: entry.name, to: texts.assistant.actions.create_share })),
    ...clients.descriptions.map((entry) => ({ ...entry, from: entry.name, to: texts.assistant.descriptions })),
  ];
  return entries
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => (a.entry.createdAt ?? 0) - (b.entry.createdAt ?? 0) || a.index - b.index)
    .map(({ entry }) => entry);
}

export interface RestoreAction {
  id: string;
  name: "download";
  input: { fileId: string; destinationPath: string; downloadTargetName: string };
}

const structuredSuccess = (block: ToolResultBlock | undefined) =>
  block !== undefined && block.is_error !== true && isObject(resultValue(block));

function uploadedOf(block: ToolResultBlock): { path: string; fileId: string }[] {
  const value = resultValue(block);
  const data = isObject(value) && isObject(value.completed) ? value.completed : value;
  if (!isObject(data) || !Array.isArray(data.uploaded)) return [];
  return data.uploaded.filter(isObject).flatMap((one) =>
    typeof one.path === "string" && typeof one.fileId === "string" ? [{ path: one.path, fileId: one.fileId }] : [],
  );
}

// Originals that went to the Trash after their upload come back as downloads
// of their cloud copies, under their own names, into their own folders.
export function restoreActionsForTrashed(
  plan: Pick<MergedPlan, "items" | "results">,
  newId: () => string = () => crypto.randomUUID(),
): RestoreAction[] {
  const results = new Map(plan.results.map((block) => [block.tool_use_id, block]));
  const trashed = new Set(
    plan.items
      .filter((item) => item.action.name === "trash_local" && structuredSuccess(results.get(item.action.id)))
      .map((item) => item.label),
  );
  const uploads = plan.items.filter((item) => item.action.name === "upload");
  const seen = new Set<string>();
  const actions: RestoreAction[] = [];
  for (const item of uploads) {
    const block = results.get(item.action.id);
    for (const { path, fileId } of block === undefined ? [] : uploadedOf(block)) {
      const slash = path.lastIndexOf("/");
      if (!trashed.has(path) || slash < 1 || seen.has(path)) continue;
      seen.add(path);
      actions.push({
        id: newId(),
        name: "download",
        input: { fileId, destinationPath: path.slice(0, slash), downloadTargetName: path.slice(slash + 1) },
      });
    }
  }
  return actions;
}

export const restoreTarget = (action: RestoreAction) => `${action.input.destinationPath}/${action.input.downloadTargetName}`;
export const restoreStepId = (action: RestoreAction) =>
  `restore:${action.input.fileId}:${action.input.destinationPath}:${action.input.downloadTargetName}`;
export const journalStepId = (entry: JournalEntry) => `journal:${entry.id}`;

export function canUndoTask(task: ChangeTask | undefined, journal: readonly JournalEntry[] | null): boolean {
  if (journal === null || task === undefined || task.undoneAt !== undefined) return false;
  const merged = mergedPlan(task);
  if (restoreActionsForTrashed(merged).length > 0) return true;
  const newest = journal[journal.length - 1];
  return newest !== undefined && merged.journal.includes(newest.id);
}

export function recentChanges(tasks: readonly ChangeTask[], journal: readonly JournalEntry[] | null) {
  return tasks.slice(0, 20).map((task) => ({
    taskId: task.id,
    title: task.title,
    createdAt: task.createdAt,
    cards: task.plans.length,
    changes: task.plans.reduce((sum, plan) => sum + planChanges(plan), 0),
    canUndo: canUndoTask(task, journal),
    undoneAt: task.undoneAt ?? null,
  }));
}

export type UndoStep =
  | { id: string; kind: "journal"; entry: JournalEntry; label: string; size: number }
  | { id: string; kind: "restore"; action: RestoreAction; item: PreparedItem; label: string; size: number };

export interface UndoPlan {
  task: ChangeTask;
  steps: UndoStep[];
}

const undoableTools = new Set([
  "move_local",
  "rename_local",
  "create_folder",
  "upload",
  "trash_local",
  "set_description",
  "set_descriptions",
  "set_finder_tags",
]);

// Whether a result shows a change that was made: a success, the completed
// part of a partial action, or rows done in a result that failed elsewhere.
function madeChange(block: ToolResultBlock): boolean {
  if (block.is_error !== true) return true;
  const value = resultValue(block);
  if (!isObject(value)) return false;
  if (isObject(value.completed)) return true;
  if (Array.isArray(value.targets) && value.targets.length > 0) return true;
  const rows = Array.isArray(value.renamed) ? value.renamed : Array.isArray(value.metadata) ? value.metadata : [];
  return countResultRows(rows).done > 0;
}

// Account changes kept in the client journals, undone through them.
const journalledTools = new Set(["create_share", "create_upload_request", "set_inbox_enabled", "set_inbox_senders"]);

const touches = (path: string, target: string) =>
  path === target || path.startsWith(`${target}/`) || target.startsWith(`${path}/`);

// The steps of undoing a whole task: its journal entries newest first (they
// must be the newest of the journal), then the originals brought back.
export async function planUndo(
  task: ChangeTask,
  journal: readonly JournalEntry[],
  prepareRestore: (action: RestoreAction) => Promise<PreparedItem>,
  newId?: () => string,
): Promise<UndoPlan> {
  const merged = mergedPlan(task);
  const progress = new Set(task.plans.flatMap((plan) => plan.undoProgress ?? []));
  const restores = restoreActionsForTrashed(merged, newId);
  const targets = restores.map(restoreTarget);
  const pending = merged.journal.filter((id) => !progress.has(`journal:${id}`));
  const newest = journal.slice(journal.length - pending.length).map((entry) => entry.id);
  if (pending.length > journal.length || pending.some((id) => !newest.includes(id))) {
    throw new AssistantError("assistant_undo_order");
  }
  const entries = journal.slice(journal.length - pending.length).reverse();
  if (entries.some((entry) => targets.some((target) => touches(entry.from, target) || touches(entry.to, target)))) {
    throw new AssistantError("assistant_undo_restore_overlap");
  }
  const results = new Map(merged.results.map((block) => [block.tool_use_id, block]));
  for (const item of merged.items) {
    const block = results.get(item.action.id);
    if (block === undefined || !madeChange(block) || !isActionItem(item)) continue;
    const input = item.action.input as Json;
    if (item.action.name === "create_folder" && input.location === "cloud") throw new AssistantError("assistant_undo_cloud_folder");
    const uncovered = item.action.name === "trash_local" && !targets.includes(item.label);
    // An account change is undone by its client journal entry, written
    // whenever it succeeded; a partial one lost its entry.
    const journalled = journalledTools.has(item.action.name) && block.is_error !== true;
    if ((!undoableTools.has(item.action.name) && !journalled) || uncovered) throw new AssistantError("assistant_undo_unavailable");
  }
  const texts = catalogue().round3Undo;
  const steps: UndoStep[] = entries.map((entry) => ({
    id: journalStepId(entry),
    kind: "journal",
    entry,
    label: `${entry.to} → ${entry.from}`,
    size: 0,
  }));
  for (const action of restores) {
    const id = restoreStepId(action);
    if (progress.has(id)) continue;
    const label = texts.restore(`${action.input.destinationPath}/${action.input.downloadTargetName}`);
    const item = await prepareRestore(action);
    steps.push({ id, kind: "restore", action, item, label, size: item.size });
  }
  if (steps.length === 0) throw new AssistantError("assistant_undo_unavailable");
  return { task, steps };
}
