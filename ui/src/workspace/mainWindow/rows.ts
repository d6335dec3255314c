// The rows of the main window's file list: the service's folders and files
// with their kind added, and the trash's extra fields where they apply.
// Touches: pure types.
import type { FileItem, Folder } from "../../api/responseSchemas";

interface TrashFields {
  deletedAt?: number;
  purgeAt?: number;
}

export type FolderRow = Folder & TrashFields & { kind: "folder"; fileCount?: number; size?: number };

// `status` is absent or "ready" once the file is complete.
export type FileRow = FileItem & TrashFields & { kind: "file"; status?: string };

export type Row = FolderRow | FileRow;

// What a patch needs of a folder to show it before the next fetch.
export type FolderSummary = Pick<
  Folder,
  "id" | "name" | "encrypted" | "privacyLevel" | "effectivePrivacyLevel" | "protected"
>;
