// The actions that change items in place: new folder, rename, move,
// description, protection and a folder's privacy level.
// Touches: the service through the host's client; the window through the host.
import { ApiError } from "../../../api/errors";
import type { PrivacyLevel } from "../../../api/fields";
import type { FolderState } from "../../../api/responseSchemas";
import { catalogue } from "../../../i18n";
import { safeName } from "../../../kit";
import { acceptedName, freeName } from "../names";
import { isFolder, TRASH, type Place } from "../navigation";
import type { FileRow, FolderRow, Row } from "../rows";
import type { ActionHost, ActionState } from "./types";

const strictness: Record<PrivacyLevel, number> = { standard: 0, private: 1, vault: 2 };

// The folder the current place stands for: null for the root and the trash.
export function currentFolderId(place: Place): string | null {
  return isFolder(place) ? place : null;
}

// The listing key of the current place, for remove patches.
function placeKey(place: Place): string | null {
  return place === TRASH ? TRASH : currentFolderId(place);
}

function folderName(state: ActionState, id: string | null): string {
  if (id === null) return catalogue().files.all;
  if (state.listing.folder?.id === id) return state.listing.folder.name;
  const row = [...state.listing.folders, ...state.roots].find((folder) => folder.id === id);
  return row?.name ?? catalogue().files.all;
}

function siblingFolderNames(state: ActionState, parent: string | null): string[] {
  if (parent !== null && parent === currentFolderId(state.place)) return state.listing.folders.map((folder) => folder.name);
  if (parent === null) {
    return state.place === null ? state.listing.folders.map((folder) => folder.name) : state.roots.map((folder) => folder.name);
  }
  return [];
}

function parentLevel(state: ActionState, inside: FolderRow | undefined): PrivacyLevel {
  if (inside) return inside.effectivePrivacyLevel;
  if (isFolder(state.place)) return state.listing.folder?.effectivePrivacyLevel ?? "standard";
  return "standard";
}

// "New folder" in the current folder (the root in the trash), or inside a folder row.
export async function newFolder(host: ActionHost, inside?: FolderRow): Promise<void> {
  const state = host.state();
  const texts = catalogue().files;
  const parent = inside?.id ?? currentFolderId(state.place);
  const siblings = siblingFolderNames(state, parent);
  const answer = await host.ask({
    title: texts.newFolder,
    label: texts.folderName,
    value: freeName(texts.newFolder, siblings),
    name: { siblings, isFile: false },
    newFolder: true,
    initialPrivacyLevel: parentLevel(state, inside),
    confirm: texts.create,
  });
  if (answer === null) return;
  if (answer.privacyLevel !== "standard") await host.keyGate();
  const name = acceptedName(answer.value);
  const created = await host.client.createFolder({
    name,
    ...(parent === null ? {} : { parentId: parent }),
    privacyLevel: answer.privacyLevel,
  });
  host.addPatch({ kind: "insert", at: host.now(), parent, folder: created });
  const shownHere = parent === currentFolderId(state.place) && state.place !== TRASH;
  if (shownHere) {
    host.selectOnly(created.id);
    host.flash(created.id);
    return;
  }
  const parentName = inside?.name ?? folderName(state, parent);
  host.toasts.show({
    tone: "success",
    message: () => catalogue().feedback.createdIn(safeName(created.name), safeName(parentName)),
    action: { label: () => catalogue().feedback.show, run: () => host.navigate(parent) },
  });
}

export async function rename(host: ActionHost, row: Row): Promise<void> {
  const state = host.state();
  const texts = catalogue().files;
  const sameKind = row.kind === "folder" ? state.listing.folders : state.listing.files;
  const siblings = sameKind.filter((item) => item.id !== row.id).map((item) => item.name);
  const answer = await host.ask({
    title: texts.rename,
    label: texts.name,
    value: row.name,
    name: { siblings, isFile: row.kind === "file" },
  });
  if (answer === null) return;
  const name = acceptedName(answer.value);
  // The same name in another normal form is no change either.
  if (name === acceptedName(row.name)) return;
  if (row.kind === "folder") await host.client.updateFolder(row.id, { name });
  else await host.client.updateFile(row.id, { name });
  host.addPatch({ kind: "patch", at: host.now(), id: row.id, patch: { name } });
  host.flash(row.id);
}

// One item after the other; the first failure stops the loop, and what
// moved before it is still shown as moved.
export async function move(host: ActionHost, rows: readonly Row[]): Promise<void> {
  const state = host.state();
  const texts = catalogue().files;
  const here = currentFolderId(state.place);
  const answer = await host.ask({
    title: texts.moveTo,
    folders: true,
    exclude: rows.filter((row) => row.kind === "folder").map((row) => row.id),
    initialFolderId: here,
    confirm: texts.move,
  });
  if (answer === null) return;
  const destination = answer.folderId;
  const moved: Row[] = [];
  let failure: { error: unknown } | null = null;
  for (const row of rows) {
    try {
      if (row.kind === "folder") await host.client.updateFolder(row.id, { parentId: destination });
      else await host.client.updateFile(row.id, { folderId: destination });
      moved.push(row);
    } catch (error) {
      failure = { error };
      break;
    }
  }
  if (moved.length > 0 && destination !== here) {
    const at = host.now();
    for (const row of moved) {
      host.addPatch({ kind: "remove", at, parent: placeKey(state.place), id: row.id });
      if (row.kind === "folder" && destination === null) {
        const { id, name, encrypted, privacyLevel, effectivePrivacyLevel } = row;
        host.addPatch({
          kind: "insert",
          at,
          parent: null,
          folder: { id, name, encrypted, privacyLevel, effectivePrivacyLevel, protected: row.protected },
        });
      }
    }
    host.clearSelection();
    const destinationName = destination === null ? catalogue().files.all : (answer.folderName ?? folderName(state, destination));
    const first = moved[0]!;
    const count = moved.length;
    host.toasts.show({
      tone: "success",
      message: () =>
        count === 1
          ? catalogue().feedback.movedOne(safeName(first.name), safeName(destinationName))
          : catalogue().feedback.movedMany(count, safeName(destinationName)),
      action: { label: () => catalogue().feedback.show, run: () => host.navigate(destination) },
    });
  }
  if (failure !== null) throw failure.error;
}

export async function describe(host: ActionHost, row: FileRow): Promise<void> {
  const texts = catalogue().files;
  const answer = await host.ask({
    title: texts.descriptionTitle,
    label: texts.description,
    value: row.description ?? "",
    multiline: true,
  });
  if (answer === null) return;
  const description = answer.value === "" ? null : answer.value;
  await host.client.updateFile(row.id, { description });
  host.addPatch({ kind: "patch", at: host.now(), id: row.id, patch: { description } });
}

export async function protect(host: ActionHost, row: Row): Promise<void> {
  const value = !row.protected;
  if (row.kind === "folder") await host.client.updateFolder(row.id, { protected: value });
  else await host.client.updateFile(row.id, { protected: value });
  host.addPatch({ kind: "patch", at: host.now(), id: row.id, patch: { protected: value } });
}

// The checks of one reading of the folder before its level is raised; false
// when the folder already has the requested level.
function checkReading(reading: FolderState, row: FolderRow, level: PrivacyLevel): boolean {
  if (reading.deleted) throw new ApiError(404, "not_found");
  const current = reading.folder.effectivePrivacyLevel;
  if (strictness[level] < strictness[current]) throw new ApiError(409, "privacy_level_downgrade");
  if (level === current) return false;
  if (reading.folder.name !== row.name) throw new ApiError(409, "folder_changed_meanwhile");
  return true;
}

// Raises a folder's privacy level; read twice, around the key gate, so that
// nothing is sent for a folder that changed meanwhile.
export async function properties(host: ActionHost, row: FolderRow): Promise<void> {
  const texts = catalogue().files;
  const answer = await host.ask({
    title: texts.properties,
    message: safeName(row.name),
    privacy: true,
    initialPrivacyLevel: row.effectivePrivacyLevel,
  });
  if (answer === null || answer.privacyLevel === row.effectivePrivacyLevel) return;
  const level = answer.privacyLevel;
  const first = await host.client.folderState(row.id);
  if (!checkReading(first, row, level)) return;
  if (level !== "standard") await host.keyGate();
  const second = await host.client.folderState(row.id);
  if (!checkReading(second, row, level)) return;
  const same =
    second.parentId === first.parentId &&
    second.folder.name === first.folder.name &&
    second.folder.effectivePrivacyLevel === first.folder.effectivePrivacyLevel;
  if (!same) throw new ApiError(409, "folder_changed_meanwhile");
  const updated = await host.client.updateFolder(row.id, { privacyLevel: level, tightenOnly: true });
  const { encrypted, privacyLevel, effectivePrivacyLevel } = updated;
  host.addPatch({ kind: "patch", at: host.now(), id: row.id, patch: { encrypted, privacyLevel, effectivePrivacyLevel } });
}
