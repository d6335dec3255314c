// Moving to the trash with its undo, restoring in batches, and emptying the
// trash against what the user saw.
// Touches: the service through the host's client; the native warning dialog through the host.
import { ApiError, ConfirmationCancelled } from "../../../api/errors";
import type { FileItem } from "../../../api/responseSchemas";
import { archiveLockedError, catalogue, formatBytes, formatNumber } from "../../../i18n";
import { safeName } from "../../../kit";
import { listFolderFiles } from "../../../transfers/cloudTree";
import { TRASH } from "../navigation";
import type { Row } from "../rows";
import { trashSummary } from "../visibleRows";
import { currentFolderId } from "./items";
import type { ActionClient, ActionHost } from "./types";

// The service takes at most this many ids in one restore.
export const RESTORE_BATCH = 100;

export interface TrashIds {
  folderIds: readonly string[];
  fileIds: readonly string[];
}

// Folders first, each batch after a fresh look at the trash: ids that left
// it meanwhile are not asked for again.
export async function restoreFromTrash(client: Pick<ActionClient, "trash" | "restoreTrash">, ids: TrashIds): Promise<void> {
  const folders = new Set(ids.folderIds);
  const files = new Set(ids.fileIds);
  while (folders.size + files.size > 0) {
    const trash = await client.trash();
    const inTrash = new Set([...trash.folders, ...trash.files].map((item) => item.id));
    for (const set of [folders, files]) for (const id of [...set]) if (!inTrash.has(id)) set.delete(id);
    const batch =
      folders.size > 0
        ? { folderIds: [...folders].slice(0, RESTORE_BATCH) }
        : { fileIds: [...files].slice(0, RESTORE_BATCH) };
    const sent = [...(batch.folderIds ?? []), ...(batch.fileIds ?? [])];
    if (sent.length === 0) return;
    await client.restoreTrash(batch);
    for (const id of sent) {
      folders.delete(id);
      files.delete(id);
    }
  }
}

function idsOf(rows: readonly Row[]): TrashIds {
  return {
    folderIds: rows.filter((row) => row.kind === "folder").map((row) => row.id),
    fileIds: rows.filter((row) => row.kind === "file").map((row) => row.id),
  };
}

function restoredToast(host: ActionHost, rows: readonly Row[]): void {
  const first = rows[0]!;
  const count = rows.length;
  host.toasts.show({
    tone: "success",
    message: () =>
      count === 1 ? catalogue().feedback.restoredOne(safeName(first.name)) : catalogue().feedback.restoredMany(count),
  });
}

// The latest lock among the files under a folder that the service refused
// to delete because of its Archive lock.
async function folderLock(host: ActionHost, folderId: string): Promise<number | null> {
  const files = await listFolderFiles<FileItem>(host.client, folderId);
  const locks = files.map((file) => file.lockedUntil).filter((time): time is number => typeof time === "number");
  return locks.length === 0 ? null : Math.max(...locks);
}

async function lockedFailure(host: ActionHost, row: Row, error: unknown): Promise<unknown> {
  let lock = row.kind === "file" ? row.lockedUntil : null;
  if (row.kind === "folder" && error instanceof ApiError && error.code === "archive_locked") {
    lock = await folderLock(host, row.id).catch(() => null);
  }
  return archiveLockedError(error, lock);
}

export async function moveToTrash(host: ActionHost, rows: readonly Row[]): Promise<void> {
  const state = host.state();
  const texts = catalogue().files;
  if (rows.length > 1) {
    const answer = await host.ask({
      title: texts.trashConfirm,
      message: texts.trashSelection(formatNumber(rows.length)),
      confirm: texts.moveToTrash,
    });
    if (answer === null) return;
  }
  const gone: Row[] = [];
  let failure: { error: unknown } | null = null;
  for (const row of rows) {
    try {
      if (row.kind === "folder") await host.client.deleteFolder(row.id);
      else await host.client.deleteFile(row.id);
      gone.push(row);
    } catch (error) {
      failure = { error: error instanceof ConfirmationCancelled ? error : await lockedFailure(host, row, error) };
      break;
    }
  }
  if (gone.length > 0) {
    const at = host.now();
    const parent = currentFolderId(state.place);
    for (const row of gone) host.addPatch({ kind: "remove", at, parent, id: row.id });
    host.clearSelection();
    const first = gone[0]!;
    const count = gone.length;
    host.toasts.show({
      tone: "success",
      message: () =>
        count === 1 ? catalogue().feedback.trashedOne(safeName(first.name)) : catalogue().feedback.trashedMany(count),
      undo: () => undoTrash(host, gone),
    });
  }
  if (failure !== null) throw failure.error;
}

// Queued behind a running action rather than ignored.
function undoTrash(host: ActionHost, rows: readonly Row[]): void {
  host.run({
    queued: true,
    run: async () => {
      host.dropPatches(rows.map((row) => row.id));
      await restoreFromTrash(host.client, idsOf(rows));
      if (rows.length === 1) {
        host.selectOnly(rows[0]!.id);
        host.flash(rows[0]!.id);
      }
      restoredToast(host, rows);
    },
  });
}

// "Restore" in the trash view: the restored rows leave the view at once,
// whatever a reload still running brings.
export async function restoreSelection(host: ActionHost, rows: readonly Row[]): Promise<void> {
  await restoreFromTrash(host.client, idsOf(rows));
  const at = host.now();
  for (const row of rows) host.addPatch({ kind: "remove", at, parent: TRASH, id: row.id });
  host.clearSelection();
  restoredToast(host, rows);
}

function isTrashChanged(error: unknown): boolean {
  return error instanceof ApiError && error.status === 409 && error.code === "trash_changed";
}

// Asks natively with the totals the user sees; when the trash changed
// before the service acted, shows the new totals and asks again.
export async function emptyTrash(host: ActionHost): Promise<void> {
  let summary = trashSummary(host.state().trash);
  let changed = false;
  for (;;) {
    const texts = catalogue();
    const question = texts.files.emptyTrashConfirm(summary.items, formatBytes(summary.bytes));
    const message = changed ? `${texts.errors.trash_changed}\n\n${question}` : question;
    const confirmed = await host.native.confirmDestructive(message, texts.files.emptyTrashAction, texts.common.cancel);
    if (!confirmed) return;
    host.setEmptyingTrash(true);
    try {
      const result = await host.client.emptyTrash({ expectedItems: summary.items, expectedBytes: summary.bytes });
      host.toasts.show({
        tone: "success",
        message: () => catalogue().files.emptiedTrash(result.items, formatBytes(result.bytes)),
      });
      host.clearSelection();
      return;
    } catch (error) {
      if (!isTrashChanged(error)) throw error;
    } finally {
      host.setEmptyingTrash(false);
    }
    const trash = await host.client.trash();
    host.replaceTrash(trash);
    summary = trashSummary(trash);
    changed = true;
  }
}
