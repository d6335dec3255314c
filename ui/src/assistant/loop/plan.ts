// A plan as the approval card shows it: the prepared items, the user's
// decision, which items it approves, and the files and bytes they touch.
// Touches: pure logic.
import { baseName, homeRelative, parentPath, joinPath } from "../../kit/paths";
import type { ToolCall } from "../contract/tools";

export interface RenameRow {
  id: string;
  // A local row's current path, or a cloud row's item id.
  path?: string;
  itemId?: string;
  currentName: string;
  requestedName: string;
  name: string;
  size: number;
  extensionChanged?: boolean;
  error?: string;
}

export interface MetadataRow {
  id: string;
  source: string;
  name: string;
  before: string;
  after: string;
  size: number;
  path?: string;
  fileId?: string;
  error?: string;
}

export interface PlanChild {
  id: string;
  label: string;
  size: number;
}

export interface FolderInfo {
  name: string;
  cloud: boolean;
  fileCount?: number;
  limited?: boolean;
  sizeUnknown?: boolean;
  reason?: string;
}

export interface PreparedItem {
  action: ToolCall;
  label: string;
  destination: string;
  sourceFolder?: string;
  notice?: string;
  size: number;
  verified: boolean;
  awaitingUpload?: boolean;
  blockedReason?: string;
  protected?: boolean;
  project?: boolean;
  folderInfo?: FolderInfo;
  children?: PlanChild[];
  renames?: RenameRow[];
  metadata?: MetadataRow[];
  snapshot: unknown;
}

export interface Decision {
  selected: string[];
  trashOriginals: boolean;
  secondConfirmed: string[];
  changeExtensions?: boolean;
}

export function renameApproved(row: RenameRow, selected: ReadonlySet<string>, changeExtensions: boolean): boolean {
  return selected.has(row.id) && row.error === undefined && (!row.extensionChanged || changeExtensions);
}

export function isItemApproved(item: PreparedItem, decision: Decision): boolean {
  const selected = new Set(decision.selected);
  if (item.blockedReason !== undefined || !selected.has(item.action.id)) return false;
  if (item.metadata && !item.metadata.some((row) => selected.has(row.id) && row.error === undefined)) return false;
  const extensions = decision.changeExtensions === true;
  if (item.renames && !item.renames.some((row) => renameApproved(row, selected, extensions))) return false;
  if (item.children && !item.children.some((child) => selected.has(child.id))) return false;
  if (item.action.name === "trash_local") {
    if (item.verified || item.awaitingUpload) return decision.trashOriginals;
    return decision.secondConfirmed.includes(item.action.id);
  }
  return true;
}

// Every id a decision may select in these items.
export function selectableIds(items: readonly PreparedItem[]): Set<string> {
  const ids = new Set<string>();
  for (const item of items) {
    ids.add(item.action.id);
    for (const row of [...(item.children ?? []), ...(item.renames ?? []), ...(item.metadata ?? [])]) ids.add(row.id);
  }
  return ids;
}

const inputText = (action: ToolCall, key: string) =>
  typeof action.input[key] === "string" ? (action.input[key] as string) : undefined;

const pathKey = (path: string) => homeRelative(path.normalize("NFC"));

// The file an item acts on, as a counting key: a local path or a cloud id.
function itemKey(action: ToolCall): string | undefined {
  const path = inputText(action, "path") ?? inputText(action, "sourcePath");
  if (path !== undefined) return pathKey(path);
  const id = inputText(action, "itemId") ?? inputText(action, "fileId");
  return id === undefined ? undefined : `cloud:${id}`;
}

// The files and bytes a plan touches: each file once, however many items
// act on it (a renamed or moved file keeps its key under the new path).
export function planCounts(
  items: readonly PreparedItem[],
  selected: ReadonlySet<string>,
  changeExtensions: boolean,
): { count: number; size: number } {
  const aliases = new Map<string, string>();
  const totals = new Map<string, { count: number; size: number }>();
  const resolve = (key: string) => aliases.get(key) ?? key;
  const add = (key: string, count: number, size: number) => {
    const canonical = resolve(key);
    const seen = totals.get(canonical);
    totals.set(canonical, { count: Math.max(seen?.count ?? 0, count), size: Math.max(seen?.size ?? 0, size) });
    return canonical;
  };
  for (const item of items) {
    if (item.blockedReason !== undefined || item.action.name === "create_folder") continue;
    if (!selected.has(item.action.id)) continue;
    if (item.renames) {
      for (const row of item.renames.filter((one) => renameApproved(one, selected, changeExtensions))) {
        const key = add(row.path !== undefined ? pathKey(row.path) : `cloud:${row.itemId ?? row.id}`, 1, row.size);
        if (row.path !== undefined) aliases.set(pathKey(joinPath(parentPath(row.path), row.name)), key);
      }
    } else if (item.metadata) {
      for (const row of item.metadata.filter((one) => selected.has(one.id))) {
        add(row.fileId !== undefined ? `cloud:${row.fileId}` : pathKey(row.path ?? row.source), 1, row.size);
      }
    } else if (item.children && item.children.some((child) => selected.has(child.id))) {
      for (const child of item.children.filter((one) => selected.has(one.id))) add(pathKey(child.label), 1, child.size);
    } else {
      const key = itemKey(item.action) ?? `item:${item.action.id}`;
      const canonical = add(key, item.folderInfo?.fileCount ?? 1, item.size);
      const destination = inputText(item.action, "destinationPath");
      if (item.action.name === "move_local" && destination !== undefined && !key.startsWith("cloud:")) {
        aliases.set(pathKey(joinPath(destination, baseName(key))), canonical);
      }
    }
  }
  let count = 0;
  let size = 0;
  for (const total of totals.values()) {
    count += total.count;
    size += total.size;
  }
  return { count, size };
}
