// The selection rules of an approval card: which items can be chosen, how a
// trash of an original follows the upload of the same file, when the card
// can be approved, and the decision each button sends.
// Touches: pure logic.
import { renameApproved, type PreparedItem } from "../loop/plan";

const accountTools = new Set([
  "create_share",
  "revoke_share",
  "create_upload_request",
  "revoke_upload_request",
  "revoke_session",
  "revoke_other_sessions",
  "set_inbox_enabled",
  "set_inbox_senders",
  "rotate_inbox_address",
  "tighten_folder_privacy",
  "upload_version",
  "download_version",
  "restore_version",
  "open_help",
  "undo_changes",
]);

export const isAccountItem = (item: PreparedItem) => accountTools.has(item.action.name);
const isTrash = (item: PreparedItem) => item.action.name === "trash_local" || item.action.name === "trash_cloud";
const isRowItem = (item: PreparedItem) => item.renames !== undefined || item.metadata !== undefined;

export function itemPath(item: PreparedItem): string {
  const input = item.action.input;
  if (typeof input.sourcePath === "string") return input.sourcePath;
  if (typeof input.path === "string") return input.path;
  return item.label;
}

const within = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`);

// The upload on the same card whose source (or one of its files) a trash of
// an original removes.
export function uploadOfTrash(trash: PreparedItem, items: readonly PreparedItem[]): PreparedItem | undefined {
  if (trash.action.name !== "trash_local") return undefined;
  const path = itemPath(trash);
  return items.find(
    (item) =>
      item.action.name === "upload" &&
      (within(path, itemPath(item)) || (item.children ?? []).some((child) => child.label === path)),
  );
}

export function isEnabled(item: PreparedItem, items: readonly PreparedItem[]): boolean {
  if (item.blockedReason !== undefined) return false;
  const upload = uploadOfTrash(item, items);
  return upload === undefined || upload.blockedReason === undefined;
}

export const isTrashCard = (items: readonly PreparedItem[]) => items.some(isTrash);
export const isTidyCard = (items: readonly PreparedItem[]) => isTrashCard(items) && items.some((item) => item.action.name === "upload");

function rowIds(item: PreparedItem): string[] {
  return [
    ...(item.children ?? []).map((child) => child.id),
    ...(item.renames ?? []).filter((row) => row.error === undefined).map((row) => row.id),
    ...(item.metadata ?? []).filter((row) => row.error === undefined).map((row) => row.id),
  ];
}

export function initialSelection(items: readonly PreparedItem[]): Set<string> {
  const selected = new Set<string>();
  for (const item of items.filter((one) => isEnabled(one, items))) {
    selected.add(item.action.id);
    for (const id of rowIds(item)) selected.add(id);
  }
  return selected;
}

// The enabled trash items that go with one row of an upload: the trash of
// that file, or for the upload's own row, the trash of its source or any of
// its files.
function attachedTrash(items: readonly PreparedItem[], upload: PreparedItem, rowId: string): PreparedItem[] {
  const child = upload.children?.find((one) => one.id === rowId);
  return items.filter((item) => {
    if (item.blockedReason !== undefined || uploadOfTrash(item, items) !== upload) return false;
    return child === undefined || itemPath(item) === child.label;
  });
}

// Toggles one row (a child, a rename or metadata row, or the item itself).
// The trash attached to it follows; selecting a row selects its item;
// clearing the last selected child clears the item.
export function toggleRow(items: readonly PreparedItem[], selected: ReadonlySet<string>, item: PreparedItem, rowId: string): Set<string> {
  const next = new Set(selected);
  const on = !selected.has(rowId);
  const isItself = rowId === item.action.id;
  const trash = item.action.name === "upload" ? attachedTrash(items, item, rowId) : [];
  const set = (id: string) => (on ? next.add(id) : next.delete(id));
  if (isItself && isRowItem(item)) {
    for (const id of [item.action.id, ...rowIds(item)]) set(id);
    return next;
  }
  if (!isItself && isRowItem(item) && !selected.has(item.action.id)) return next;
  set(rowId);
  for (const one of trash) set(one.action.id);
  if (on) next.add(item.action.id);
  const children = item.children ?? [];
  if (!on && !isItself && children.length > 0 && !children.some((one) => next.has(one.id))) {
    next.delete(item.action.id);
    for (const one of attachedTrash(items, item, item.action.id)) next.delete(one.action.id);
  }
  return next;
}

export function canApprove(
  items: readonly PreparedItem[],
  selected: ReadonlySet<string>,
  changeExtensions: boolean,
  state: { submitting: boolean; editingDestination: boolean },
): boolean {
  if (state.submitting || state.editingDestination) return false;
  const enabled = items.filter((item) => isEnabled(item, items));
  if (!enabled.some((item) => selected.has(item.action.id))) return false;
  if (items.length > 0 && items.every(isRowItem)) {
    return enabled.some(
      (item) =>
        selected.has(item.action.id) &&
        ((item.renames ?? []).some((row) => renameApproved(row, selected, changeExtensions)) ||
          (item.metadata ?? []).some((row) => selected.has(row.id) && row.error === undefined)),
    );
  }
  return true;
}

export interface CardDecision {
  selected: string[];
  trashOriginals: boolean;
  changeExtensions: boolean;
}

function restricted(items: readonly PreparedItem[], selected: ReadonlySet<string>, keep: (item: PreparedItem) => boolean): string[] {
  const allowed = new Set<string>();
  for (const item of items.filter((one) => isEnabled(one, items) && keep(one))) {
    allowed.add(item.action.id);
    for (const id of rowIds(item)) allowed.add(id);
    // A rename row the user kept stays in the decision even when its
    // extension change was not approved; the controller reads that flag.
    for (const row of item.renames ?? []) allowed.add(row.id);
  }
  return [...selected].filter((id) => allowed.has(id));
}

// The main button: trash of originals only from a trash card.
export function approveDecision(items: readonly PreparedItem[], selected: ReadonlySet<string>, changeExtensions: boolean): CardDecision {
  return { selected: restricted(items, selected, () => true), trashOriginals: isTrashCard(items), changeExtensions };
}

const copyOnlyTools = new Set(["upload", "create_folder"]);

export const canCopyOnly = (items: readonly PreparedItem[], selected: ReadonlySet<string>) =>
  items.some((item) => copyOnlyTools.has(item.action.name) && isEnabled(item, items) && selected.has(item.action.id));

// "Only copy": the uploads and new folders, never a trash.
export function copyOnlyDecision(items: readonly PreparedItem[], selected: ReadonlySet<string>, changeExtensions: boolean): CardDecision {
  return {
    selected: restricted(items, selected, (item) => copyOnlyTools.has(item.action.name)),
    trashOriginals: false,
    changeExtensions,
  };
}

// Files left in place: the plan's own count, plus every file inside the kept
// folder that the user deselected and no selected row still touches.
export function keptFileCount(
  items: readonly PreparedItem[],
  selected: ReadonlySet<string>,
  keptFiles: readonly string[] | undefined,
  keptFolder: string | undefined,
): number {
  if (keptFiles === undefined || keptFolder === undefined) return 0;
  const touched = new Set<string>();
  const deselected = new Set<string>();
  for (const item of items.filter((one) => isEnabled(one, items))) {
    const rows =
      item.children !== undefined && item.children.length > 0
        ? item.children.map((child) => ({ id: child.id, path: child.label }))
        : item.folderInfo === undefined
          ? [{ id: item.action.id, path: itemPath(item) }]
          : [];
    for (const row of rows) {
      if (!within(row.path, keptFolder)) continue;
      if (selected.has(row.id) && selected.has(item.action.id)) touched.add(row.path);
      else deselected.add(row.path);
    }
  }
  const kept = new Set(keptFiles);
  for (const path of deselected) if (!touched.has(path)) kept.add(path);
  return kept.size;
}
