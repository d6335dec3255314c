// Renaming local items: each row planned with a free name (numbered when the
// requested one is taken on disk or by an earlier row), executed only when
// approved and only while the item is as it was.
// Touches: pure logic (the native calls it is given).
import { catalogue } from "../../i18n";
import { baseName, parentPath } from "../../kit/paths";
import { AssistantError, AssistantPartialAction, isTimeout } from "../errors";
import type { ToolCall } from "../contract/tools";
import { renameApproved, type Decision, type PreparedItem, type RenameRow } from "../loop/plan";
import type { ExecutionResult } from "../loop/toolLoop";
import type { NativeInvoker } from "./invoker";
import type { LocalFiles, LocalItem, TurnState } from "./local";
import { extensionChangeNeedsApproval, nameCandidates, nameKey, validItemName } from "./names";

const maxCandidates = 1_000;

export interface RenameHost {
  native: NativeInvoker;
  local: LocalFiles;
  turn(): TurnState;
  dropCopy(path: string): void;
}

interface RowPlan {
  item?: LocalItem;
  dependencies: string[];
}

export const errorCode = (error: unknown): string => {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { code?: unknown }).code === "string") {
    return (error as { code: string }).code;
  }
  return "unknown";
};

const isAbort = (error: unknown, signal: AbortSignal) => signal.aborted || isTimeout(error);

async function previewName(host: RenameHost, path: string, name: string, signal: AbortSignal): Promise<string | null> {
  try {
    return await host.native.invoke<string>("assistant_rename_preview", { path, name }, signal);
  } catch (error) {
    if (errorCode(error) === "name_conflict") return null;
    throw error;
  }
}

async function freeName(host: RenameHost, item: LocalItem, requested: string, planned: Set<string>, signal: AbortSignal) {
  const folder = parentPath(item.path);
  for (const candidate of nameCandidates(requested, maxCandidates, true)) {
    const target = await previewName(host, item.path, candidate, signal);
    if (target !== null && !planned.has(`${folder}/${nameKey(target)}`)) return target;
  }
  throw new AssistantError("name_conflict");
}

export async function prepareLocalRenames(host: RenameHost, call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
  const turn = host.turn();
  const inputs = call.input.items as { path: string; newName: string }[];
  const seen = new Set<string>();
  const planned = new Set<string>();
  const rows: RenameRow[] = [];
  const plans: RowPlan[] = [];
  let project = false;
  for (const [index, input] of inputs.entries()) {
    const row: RenameRow = { id: `${call.id}:rename:${index}`, currentName: "", requestedName: input.newName, name: input.newName, size: 0 };
    const plan: RowPlan = { dependencies: [] };
    try {
      const item = await host.local.prepare(input.path, signal);
      plan.item = item;
      Object.assign(row, { path: item.path, currentName: item.name, size: item.size });
      project ||= item.project === true;
      const identity = item.stamp.identity;
      if (seen.has(identity) || turn.failedRenames.has(identity)) throw new AssistantError("assistant_rename_duplicate");
      seen.add(identity);
      plan.dependencies = host.local.dependencies([item.path], identity);
      if (!validItemName(input.newName, true)) throw new AssistantError("invalid_name");
      const requested = input.newName.normalize("NFC");
      let name = item.name;
      if (requested !== item.name) name = await freeName(host, item, requested, planned, signal);
      planned.add(`${parentPath(item.path)}/${nameKey(name)}`);
      row.name = name;
      row.extensionChanged = extensionChangeNeedsApproval(item.name, name, item.kind !== "file");
      if (name !== item.name) {
        turn.proposed.set(`${parentPath(item.path)}/${name}`, item.path);
        turn.pendingRenames.set(item.path, identity);
        turn.blocked.add(identity);
      }
    } catch (error) {
      if (isAbort(error, signal)) throw error;
      row.error = errorCode(error);
      if (plan.item !== undefined) {
        turn.pendingRenames.set(plan.item.path, plan.item.stamp.identity);
        turn.blocked.add(plan.item.stamp.identity);
        turn.failedRenames.add(plan.item.stamp.identity);
      }
    }
    rows.push(row);
    plans.push(plan);
  }
  const texts = catalogue().assistant;
  return {
    action: call,
    label: texts.localNames,
    destination: texts.renamePreview,
    size: rows.reduce((sum, row) => sum + row.size, 0),
    verified: false,
    project,
    renames: rows,
    snapshot: { rows: plans },
  };
}

interface RenameOutcome {
  source: string;
  currentName: string;
  requestedName: string;
  name: string;
  path?: string;
  conflict?: boolean;
  skipped?: string;
  error?: string;
}

function skipReason(row: RenameRow, approved: boolean, aborted: boolean): string {
  if (aborted) return "assistant_stopped";
  if (row.error !== undefined) return row.error;
  if (approved) return "";
  return row.extensionChanged ? "assistant_extension_required" : "assistant_approval_required";
}

async function executeRow(host: RenameHost, row: RenameRow, plan: RowPlan, changeExtension: boolean, signal: AbortSignal) {
  host.local.checkDependencies(plan.dependencies);
  const item = plan.item!;
  const now = await host.local.unchanged(item, signal);
  if (row.name === now.name) return { path: now.path, journalId: undefined };
  const operation = { kind: "rename", path: now.path, name: row.name, change_extension: changeExtension };
  const permit = await host.native.invoke<string>("assistant_permit", { operation, expected: now.stamp }, signal);
  const reply = await host.native.invoke<{ path: string; journalId?: string }>("assistant_execute", { permit }, signal);
  if (signal.aborted) return reply;
  host.local.relocated(now.path, reply.path);
  host.turn().blocked.delete(item.stamp.identity);
  host.dropCopy(now.path);
  const after = await host.local.stat(reply.path, signal);
  await host.local.stat(parentPath(reply.path) || "/", signal, true);
  if (after.stamp.identity !== item.stamp.identity) throw new AssistantError("assistant_file_changed");
  host.turn().known.set(item.stamp.identity, after);
  return reply;
}

export async function executeLocalRenames(
  host: RenameHost,
  item: PreparedItem,
  decision: Decision,
  signal: AbortSignal,
): Promise<ExecutionResult> {
  const selected = new Set(decision.selected.includes(item.action.id) ? decision.selected : []);
  const extensions = decision.changeExtensions === true;
  const plans = (item.snapshot as { rows: RowPlan[] }).rows;
  const renamed: RenameOutcome[] = [];
  const targets: { name: string; path: string }[] = [];
  const journalIds: string[] = [];
  let failed = false;
  for (const [index, row] of (item.renames ?? []).entries()) {
    const base = { source: row.path ?? "", currentName: row.currentName, requestedName: row.requestedName, name: row.name };
    const approved = renameApproved(row, selected, extensions);
    const reason = skipReason(row, approved, signal.aborted);
    if (reason !== "") {
      renamed.push({ ...base, skipped: reason });
      failed ||= row.error !== undefined;
      continue;
    }
    try {
      const reply = await executeRow(host, row, plans[index]!, extensions, signal);
      if (reply.journalId !== undefined) journalIds.push(reply.journalId);
      // The disk gives the next free name when the planned one was taken since.
      const name = baseName(reply.path);
      renamed.push({ ...base, name, path: reply.path, conflict: name !== row.requestedName.normalize("NFC") });
      targets.push({ name, path: reply.path });
    } catch (error) {
      if (isTimeout(error) && targets.length > 0) throw new AssistantPartialAction({ renamed, targets }, error);
      if (isAbort(error, signal)) throw error;
      failed = true;
      renamed.push({ ...base, error: errorCode(error) });
    }
  }
  return { value: { renamed, targets }, isError: failed, journalIds };
}
