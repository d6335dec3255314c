// The actions that hand work to the transfer engine: uploads (from the
// file chooser, a drop or the quick upload), retries, opening and
// downloading, newer versions and the version sheets' callbacks.
// Touches: the engine, the service and the native helpers through the host; local storage (quick destination).
import { ApiError } from "../../../api/errors";
import type { Folder } from "../../../api/responseSchemas";
import { catalogue } from "../../../i18n";
import { isolatedSafeName } from "../../../kit";
import type { TransferItem } from "../../../transfers";
import { numberedName } from "../../../transfers/conflicts";
import type { FileRow, Row } from "../rows";
import type { TransferSource } from "../transferSources";
import { currentFolderId } from "./items";
import type { ActionEngine, ActionHost } from "./types";

export const QUICK_DESTINATION_PREFIX = "velun.quick-destination.";

function requireEngine(host: ActionHost): ActionEngine {
  const engine = host.state().engine;
  if (engine === null) throw new ApiError(0, "transfer_start_failed");
  return engine;
}

const asList = (chosen: string | string[] | null): string[] =>
  chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];

const transferIds = (engine: ActionEngine) => engine.getSnapshot().map((item) => item.id);

// Enqueues the paths while the transfer sources watch which uploads they became.
export async function enqueueWatched(
  host: ActionHost,
  paths: string[],
  target: Folder | null,
  archive: boolean,
): Promise<void> {
  const engine = requireEngine(host);
  const watch = host.sources.watchUploads(transferIds(engine), paths, target?.id ?? null, archive);
  const stop = engine.subscribe(() => watch.see(engine.getSnapshot()));
  try {
    await engine.enqueuePaths(paths, target, archive);
  } finally {
    watch.see(engine.getSnapshot());
    stop();
    watch.finish();
  }
}

// The current folder as the engine takes it: null at the root.
function currentFolder(host: ActionHost): Folder | null {
  const { place, listing } = host.state();
  return currentFolderId(place) === null ? null : listing.folder;
}

// "upload" and "uploadFolder"; with Option held the Archive choice is asked first.
export async function upload(host: ActionHost, folder: boolean, withOptions = false): Promise<void> {
  requireEngine(host);
  const texts = catalogue().files;
  let archive = false;
  if (withOptions) {
    const answer = await host.ask({ title: texts.uploadOptions, archive: true, confirm: texts.chooseFiles });
    if (answer === null) return;
    archive = answer.archive;
  }
  const paths = asList(
    await host.native.openFiles({ multiple: !folder, directory: folder, title: folder ? texts.uploadFolder : texts.uploadFiles }),
  );
  if (paths.length === 0) return;
  await enqueueWatched(host, paths, currentFolder(host), archive);
}

// Where dropped files go: a file row (a newer version of it, with the row
// once known), a folder, or the current folder.
export type DropTarget = { kind: "file"; id: string; row?: FileRow } | { kind: "folder"; row: Folder } | null;

// The target as it is when the files are dropped: a drop that waits behind
// a running action still goes where it was dropped, whatever is shown then.
export function fixDropTarget(host: ActionHost, target: DropTarget): DropTarget {
  if (target?.kind === "folder") return target;
  if (target?.kind === "file") {
    const row = host.state().listing.files.find((file) => file.id === target.id);
    return row === undefined ? target : { ...target, row: { ...row, kind: "file" } };
  }
  const folder = currentFolder(host);
  return folder === null ? null : { kind: "folder", row: folder };
}

export async function uploadDropped(host: ActionHost, paths: string[], target: DropTarget): Promise<void> {
  if (target?.kind === "file") {
    if (paths.length !== 1) throw new ApiError(400, "version_single_source");
    const listed = host.state().listing.files.find((file) => file.id === target.id);
    const row = target.row ?? (listed && { ...listed, kind: "file" as const });
    if (row === undefined) throw new ApiError(404, "not_found");
    await uploadNewerVersion(host, row, paths[0]!);
    return;
  }
  const folder = target?.kind === "folder" ? target.row : currentFolder(host);
  await enqueueWatched(host, paths, folder, false);
}

// "uploadNewerVersion", or one file dropped on a file row.
export async function uploadNewerVersion(host: ActionHost, row: FileRow, dropped?: string): Promise<void> {
  const engine = requireEngine(host);
  const texts = catalogue();
  let path = dropped;
  if (path === undefined) {
    const chosen = asList(await host.native.openFiles({ multiple: false, directory: false, title: texts.versions.uploadNewer }));
    if (chosen.length === 0) return;
    path = chosen[0]!;
  }
  const answer = await host.ask({
    title: texts.versions.uploadNewer,
    message: `${texts.versions.uploadPrompt(isolatedSafeName(row.name))} ${texts.versions.linksWarning}`,
    confirm: texts.versions.newer,
  });
  if (answer === null) return;
  if (row.encrypted) await host.keyGate();
  const result = await engine.uploadNewVersion(row, path);
  if (result.status === "unchanged") host.toasts.show({ tone: "info", message: () => catalogue().versions.unchanged });
}

// Starts one download and remembers it for a retry.
function startDownload(host: ActionHost, engine: ActionEngine, file: FileRow): Promise<string | undefined> {
  const before = transferIds(engine);
  const running = engine.download({ id: file.id, name: file.name, size: file.size, encrypted: file.encrypted });
  host.sources.recordDownload(before, engine.getSnapshot(), file);
  return running;
}

const uniqueFiles = (rows: readonly Row[]) => {
  const seen = new Set<string>();
  return rows.filter((row): row is FileRow => row.kind === "file" && !seen.has(row.id) && Boolean(seen.add(row.id)));
};

export async function download(host: ActionHost, rows: readonly Row[]): Promise<void> {
  const engine = requireEngine(host);
  for (const row of rows) if (row.kind === "folder") await engine.downloadFolder({ id: row.id, name: row.name });
  const files = uniqueFiles(rows);
  if (files.length > 1) {
    const count = files.length;
    host.toasts.show({ tone: "info", message: () => catalogue().feedback.downloading(count) });
  }
  await Promise.all(files.map((file) => startDownload(host, engine, file)));
}

// One file downloaded and then opened, or shown in its folder when opening
// it could run a program. Runs beside the action runner.
export async function openOne(host: ActionHost, file: FileRow): Promise<void> {
  const engine = requireEngine(host);
  const path = await startDownload(host, engine, file);
  if (path !== undefined) await host.native.openOrReveal(path);
}

// The transfers tray's retry of a transfer the window started.
export function retryTransfer(host: ActionHost, item: Pick<TransferItem, "id">): void {
  const source: TransferSource | undefined = host.sources.get(item.id);
  if (source === undefined) return;
  host.sources.forget(item.id);
  const engine = host.state().engine;
  void engine?.dismiss(item.id).catch(host.showError);
  if (source.kind === "upload") {
    host.run({
      queued: true,
      run: async () => {
        const target = source.target === null ? null : (await host.client.items(source.target)).folder;
        if (source.target !== null && target === null) throw new ApiError(404, "not_found");
        await enqueueWatched(host, [source.path], target, source.archive);
      },
    });
    return;
  }
  if (engine === null) return host.showError(new ApiError(0, "transfer_start_failed"));
  startDownload(host, engine, source.file).catch(host.showError);
}

// The chosen folder looked up again (it may be gone), then the paths go into it.
export async function uploadToDestination(host: ActionHost, folderId: string | null, paths: string[]): Promise<void> {
  let target: Folder | null = null;
  if (folderId !== null) {
    target = (await host.client.items(folderId)).folder;
    if (target === null) throw new ApiError(404, "not_found");
  }
  await enqueueWatched(host, paths, target, false);
  const { userId } = host.state();
  if (userId === null) return;
  const key = QUICK_DESTINATION_PREFIX + userId;
  if (folderId === null) host.storage.removeItem(key);
  else host.storage.setItem(key, folderId);
}

// The menu bar's and the global shortcut's upload: pick first, bring the
// window forward, then ask for the destination as an action.
export async function quickUpload(host: ActionHost, folder: boolean, busy: boolean): Promise<void> {
  const { engine, userId } = host.state();
  if (engine === null || userId === null || busy) {
    await host.native.showWindow().catch(() => {});
    host.showError(new ApiError(0, "desktop_wait"));
    return;
  }
  const texts = catalogue().desktop;
  const paths = asList(
    await host.native.openFiles({ multiple: !folder, directory: folder, title: folder ? texts.uploadFolder : texts.uploadFiles }),
  );
  if (paths.length === 0) return;
  await host.native.showWindow().catch(() => {});
  await new Promise<void>((resolve) => {
    const started = host.run({
      run: async () => {
        try {
          const stored = host.storage.getItem(QUICK_DESTINATION_PREFIX + userId);
          const answer = await host.ask({
            title: texts.destination,
            folders: true,
            initialFolderId: stored,
            confirm: catalogue().files.upload,
          });
          if (answer !== null) await uploadToDestination(host, answer.folderId, paths);
        } finally {
          resolve();
        }
      },
    });
    if (!started) {
      host.showError(new ApiError(0, "desktop_wait"));
      resolve();
    }
  });
}

// The version sheets' downloads and restores, through the key gate where
// the content is encrypted.
export async function downloadVersion(
  host: ActionHost,
  file: { id: string; name: string },
  version: { id: string; number: number; size: number; privacyLevel: string },
  signal: AbortSignal,
): Promise<void> {
  if (version.privacyLevel !== "standard") await host.keyGate();
  const name = numberedName(file.name, catalogue().versions.suffix(version.number));
  await requireEngine(host).downloadVersion(file, version, name, signal);
}

export async function restoreVersion(
  host: ActionHost,
  file: { id: string; name: string; currentVersionId: string; encrypted: boolean },
  version: { id: string; fileId: string; size: number; privacyLevel: string },
  signal: AbortSignal,
): Promise<void> {
  if (file.encrypted || version.privacyLevel !== "standard") await host.keyGate();
  await requireEngine(host).restoreVersion(file, version, signal);
}

// A trashed version becomes a new version of its file, unless the file itself lies in the trash.
export async function restoreTrashedVersion(
  host: ActionHost,
  version: { id: string; fileId: string; size: number; privacyLevel: string },
  signal: AbortSignal,
): Promise<void> {
  const state = await host.client.fileState(version.fileId);
  if (state.deleted) throw new ApiError(409, "version_file_in_trash");
  await restoreVersion(host, state.file, version, signal);
}
