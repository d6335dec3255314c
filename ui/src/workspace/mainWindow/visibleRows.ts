// The rows the file list shows for a place, and the trash's totals.
// Touches: pure logic.
import type { Items, Trash, TrashSummary } from "../../api/responseSchemas";
import { isManagementView, TRASH, type Place } from "./navigation";
import type { FileRow, FolderRow, Row } from "./rows";
import { filterMatcher } from "./search";

export type TrashListing = Trash;
export type FolderListing = Items;

export const emptyListing: FolderListing = { folder: null, breadcrumbs: [], folders: [], files: [] };
export const emptyTrash: TrashListing = { folders: [], files: [] };

interface Contents {
  readonly folders: readonly object[];
  readonly files: readonly object[];
}

function rowsOf(contents: Contents): Row[] {
  const folders = contents.folders.map((folder) => ({ ...folder, kind: "folder" }) as FolderRow);
  const files = contents.files.map((file) => ({ ...file, kind: "file" }) as FileRow);
  return [...folders, ...files];
}

// Folders first, then files; only those matching a non-empty filter.
export function visibleRows(place: Place, listing: FolderListing, trash: TrashListing, filter: string): Row[] {
  if (isManagementView(place)) return [];
  const rows = rowsOf(place === TRASH ? trash : listing);
  return filter.trim() === "" ? rows : rows.filter(filterMatcher(filter));
}

// The service's own totals when it sent them; else counted from the rows,
// a folder standing for the files it held.
export function trashSummary(trash: TrashListing): TrashSummary {
  if (trash.summary) return trash.summary;
  const folderFiles = trash.folders.reduce((sum, folder) => sum + (folder.fileCount ?? 0), 0);
  const bytes =
    trash.folders.reduce((sum, folder) => sum + (folder.size ?? 0), 0) +
    trash.files.reduce((sum, file) => sum + file.size, 0);
  return { items: trash.folders.length + trash.files.length, files: trash.files.length + folderFiles, bytes };
}
