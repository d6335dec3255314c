// Where an upload lands in the cloud: a folder id, or a path of up to six
// names whose missing tail is created only after approval, each new folder
// at its parent's effective privacy level.
// Touches: pure logic (the API calls it is given).
import type { z } from "zod";
import { idSchema } from "../../api/fields";
import type { folderSchema, itemsSchema } from "../../api/responseSchemas";
import { AssistantError } from "../errors";
import { nameKey, validItemName } from "./names";

type Folder = z.infer<typeof folderSchema>;
type Listing = z.infer<typeof itemsSchema>;

export interface CloudFolderApi {
  items(folderId?: string | null): Promise<Listing>;
  createFolder(input: { name: string; parentId?: string; privacyLevel?: Folder["privacyLevel"] }): Promise<Folder>;
}

export interface FolderCreationPlan {
  // The folders that exist, from the root down (empty at the root).
  existing: Folder[];
  // The names still to be made below the last existing folder.
  missing: string[];
}

const maxSegments = 6;

export function isFolderId(text: string): boolean {
  return idSchema.safeParse(text).success;
}

function segmentsOf(target: string): string[] {
  const segments = target.split("/").map((segment) => segment.trim().normalize("NFC"));
  if (segments.length > maxSegments || segments.some((segment) => !validItemName(segment))) {
    throw new AssistantError("invalid_name");
  }
  return segments;
}

export async function folderCreationPlan(api: CloudFolderApi, target: string): Promise<FolderCreationPlan> {
  const text = target.trim();
  if (text === "") return { existing: [], missing: [] };
  if (isFolderId(text)) {
    const listing = await api.items(text);
    if (listing.folder === null) throw new AssistantError("not_found");
    return { existing: [listing.folder], missing: [] };
  }
  const segments = segmentsOf(text);
  const existing: Folder[] = [];
  let listing = await api.items(null);
  for (const [index, segment] of segments.entries()) {
    const found = listing.folders.find((folder) => nameKey(folder.name) === nameKey(segment));
    if (found === undefined) return { existing, missing: segments.slice(index) };
    existing.push(found);
    if (index < segments.length - 1) listing = await api.items(found.id);
  }
  return { existing, missing: [] };
}

// Whether a folder is still as it was when a plan was shown.
export const sameFolder = (a: Folder, b: Folder) =>
  a.id === b.id &&
  a.name === b.name &&
  a.privacyLevel === b.privacyLevel &&
  a.effectivePrivacyLevel === b.effectivePrivacyLevel &&
  a.encrypted === b.encrypted &&
  a.protected === b.protected;

export interface UploadTarget {
  folder: Folder | null;
  created: Folder[];
}

// At execution: the plan is made again; what existed must be unchanged, what
// appeared since must be folders this runtime made; then the rest is made.
export async function uploadTarget(
  api: CloudFolderApi,
  target: string,
  planned: FolderCreationPlan,
  createdByRuntime: ReadonlyMap<string, Folder>,
): Promise<UploadTarget> {
  const now = await folderCreationPlan(api, target);
  const changed = () => new AssistantError("assistant_file_changed");
  for (const [index, folder] of planned.existing.entries()) {
    const current = now.existing[index];
    if (current === undefined || !sameFolder(current, folder)) throw changed();
  }
  for (const [offset, folder] of now.existing.slice(planned.existing.length).entries()) {
    const made = createdByRuntime.get(folder.id);
    if (made === undefined || nameKey(folder.name) !== nameKey(planned.missing[offset] ?? "")) throw changed();
  }
  const created: Folder[] = [];
  let parent = now.existing[now.existing.length - 1] ?? null;
  for (const name of now.missing) {
    const made = await api.createFolder({
      name,
      ...(parent !== null ? { parentId: parent.id } : {}),
      privacyLevel: parent?.effectivePrivacyLevel ?? "standard",
    });
    created.push(made);
    parent = made;
  }
  return { folder: parent, created };
}
