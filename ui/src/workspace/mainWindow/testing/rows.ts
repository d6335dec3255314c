// Rows for tests of the main window's pure modules.
import type { FileRow, FolderRow } from "../rows";

export function folderRow(id: string, overrides: Partial<FolderRow> = {}): FolderRow {
  return {
    kind: "folder",
    id,
    name: `Folder ${id}`,
    encrypted: false,
    privacyLevel: "standard",
    effectivePrivacyLevel: "standard",
    protected: false,
    ...overrides,
  };
}

export function fileRow(id: string, overrides: Partial<FileRow> = {}): FileRow {
  return {
    kind: "file",
    id,
    name: `${id}.txt`,
    privacyLevel: "standard",
    currentVersionId: `v-${id}`,
    versionCount: 1,
    size: 10,
    mime: "text/plain",
    area: "standard",
    encrypted: false,
    protected: false,
    description: null,
    lockedUntil: null,
    createdAt: 0,
    updatedAt: 0,
    ...overrides,
  };
}
