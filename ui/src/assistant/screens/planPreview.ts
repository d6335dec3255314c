// What an approval card will do, as entries before and after: each file or
// folder once, at its path before the plan and at its path after every
// change of the plan that touches it.
// Touches: pure logic.
import type { PreviewCounts } from "../../i18n/en/assistant";
import { baseName, homeRelative, joinPath, parentPath } from "../../kit/paths";
import { renameApproved, type PreparedItem } from "../loop/plan";

export interface PreviewEntry {
  id: string;
  source: string;
  path: string;
  name: string;
  oldName?: string;
  origin?: string;
  created?: boolean;
  trash?: "mac" | "cloud";
  folder: boolean;
  count: number;
  size: number;
  unknown: boolean;
}

export interface PreviewSummary extends PreviewCounts {
  size: number;
}

const cloudRoot = "Velun/";

const inputText = (item: PreparedItem, key: string) =>
  typeof item.action.input[key] === "string" ? (item.action.input[key] as string) : undefined;

function isLocal(item: PreparedItem): boolean {
  const name = item.action.name;
  if (name === "create_folder") return item.action.input.location === "local";
  return name.endsWith("_local") || name === "set_finder_tags";
}

// A cloud folder as shown on a card ("A › B" or "A / B") written as a path.
const cloudFolderPath = (folder: string) =>
  folder
    .split(/ › | \/ /)
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .join("/");

const cloudPath = (folder: string | undefined, name: string) => {
  const inside = folder === undefined ? "" : cloudFolderPath(folder);
  return cloudRoot + (inside === "" ? name : `${inside}/${name}`);
};

const keyOf = (path: string) => homeRelative(path.normalize("NFC"));

class PreviewBuilder {
  readonly entries: PreviewEntry[] = [];
  // Every path or id an entry has had, pointing at the entry.
  private readonly byKey = new Map<string, PreviewEntry>();
  readonly summary: PreviewSummary = { folders: 0, moved: 0, renamed: 0, trashed: 0, metadata: 0, uploaded: 0, downloaded: 0, size: 0 };

  find(...keys: string[]): PreviewEntry | undefined {
    for (const key of keys) {
      const found = this.byKey.get(keyOf(key));
      if (found !== undefined) return found;
    }
    return undefined;
  }

  // The later change wins; the first source and old name stay.
  put(entry: PreviewEntry, ...aliases: string[]): PreviewEntry {
    const existing = this.find(entry.source, ...aliases);
    let target = entry;
    if (existing === undefined) {
      this.entries.push(entry);
    } else {
      const { source, oldName } = existing;
      Object.assign(existing, entry, { source, id: existing.id });
      if (oldName !== undefined) existing.oldName = oldName;
      target = existing;
    }
    for (const key of [entry.source, entry.path, ...aliases]) this.byKey.set(keyOf(key), target);
    return target;
  }

  // Entries inside a folder that moved follow it.
  rebase(from: string, to: string, except: PreviewEntry): void {
    const prefix = `${from}/`;
    for (const entry of this.entries) {
      if (entry === except || !entry.path.startsWith(prefix)) continue;
      entry.path = to + entry.path.slice(from.length);
      this.byKey.set(keyOf(entry.path), entry);
    }
  }
}

function addRenames(builder: PreviewBuilder, item: PreparedItem, selected: ReadonlySet<string>, changeExtensions: boolean) {
  const local = isLocal(item);
  for (const row of item.renames ?? []) {
    if (!renameApproved(row, selected, changeExtensions)) continue;
    const source = local && row.path !== undefined ? row.path : cloudRoot + row.currentName;
    const path = local && row.path !== undefined ? joinPath(parentPath(row.path), row.name) : cloudRoot + row.name;
    const before = builder.find(source, row.itemId ?? row.id);
    builder.put(
      {
        id: row.id,
        source: before?.source ?? source,
        path: before !== undefined && local ? joinPath(parentPath(before.path), row.name) : path,
        name: row.name,
        oldName: row.currentName,
        folder: false,
        count: 1,
        size: row.size,
        unknown: false,
      },
      source,
      ...(row.itemId !== undefined ? [`cloud:${row.itemId}`] : []),
    );
    builder.summary.renamed += 1;
  }
}

function addMetadata(builder: PreviewBuilder, item: PreparedItem, selected: ReadonlySet<string>) {
  for (const row of item.metadata ?? []) {
    if (!selected.has(row.id) || row.error !== undefined) continue;
    const at = row.path ?? cloudRoot + row.name;
    const before = builder.find(at, ...(row.fileId !== undefined ? [`cloud:${row.fileId}`] : []));
    builder.put(
      before !== undefined
        ? { ...before }
        : { id: row.id, source: at, path: at, name: row.name, folder: false, count: 1, size: row.size, unknown: false },
      ...(row.fileId !== undefined ? [`cloud:${row.fileId}`] : []),
    );
    builder.summary.metadata += 1;
  }
}

function itemSource(item: PreparedItem): string {
  if (isLocal(item) || item.action.name === "upload") return item.label;
  return cloudPath(item.sourceFolder, item.label);
}

function itemCloudId(item: PreparedItem): string | undefined {
  const id = inputText(item, "itemId") ?? inputText(item, "fileId");
  return id === undefined ? undefined : `cloud:${id}`;
}

function addOther(builder: PreviewBuilder, item: PreparedItem, selected: ReadonlySet<string>) {
  const name = item.action.name;
  const chosen = (item.children ?? []).filter((child) => selected.has(child.id));
  const count = item.folderInfo?.fileCount ?? (chosen.length > 0 ? chosen.length : 1);
  const size = chosen.length > 0 ? chosen.reduce((sum, child) => sum + child.size, 0) : item.size;
  const folder = item.folderInfo !== undefined || name === "create_folder";
  const unknown = item.folderInfo?.sizeUnknown === true;
  const summary = builder.summary;

  if (name === "create_folder") {
    const folderName = inputText(item, "name") ?? baseName(item.label);
    const path = isLocal(item) ? joinPath(item.destination, folderName) : cloudPath(item.destination, folderName);
    builder.put({ id: item.action.id, source: path, path, name: folderName, created: true, folder: true, count: 0, size: 0, unknown: false });
    summary.folders += 1;
    return;
  }

  const source = itemSource(item);
  const cloudId = itemCloudId(item);
  const aliases = cloudId === undefined ? [] : [cloudId];
  const earlier = builder.find(source, ...aliases);
  const current = earlier?.path ?? source;
  const last = baseName(current);
  let path = current;
  let trash: PreviewEntry["trash"];
  switch (name) {
    case "move_local":
      path = joinPath(item.destination, last);
      summary.moved += count;
      break;
    case "move_cloud":
      path = cloudPath(item.destination, last);
      summary.moved += count;
      break;
    case "trash_local":
    case "trash_cloud":
      trash = name === "trash_local" ? "mac" : "cloud";
      summary.trashed += count;
      break;
    case "upload":
      path = cloudPath(item.destination, last);
      summary.uploaded += count;
      break;
    case "download":
      path = joinPath(item.destination, last);
      summary.downloaded += count;
      break;
  }
  const entry: PreviewEntry = {
    id: item.action.id,
    source: earlier?.source ?? source,
    path,
    name: baseName(path),
    folder,
    count,
    size,
    unknown,
    ...(trash !== undefined ? { trash } : {}),
    ...(path !== current ? { origin: baseName(parentPath(current)) } : {}),
  };
  const placed = builder.put(entry, current, ...aliases);
  if (folder && path !== current && !(name === "upload" || name === "download")) builder.rebase(current, path, placed);
}

// Trash of originals (with a verified copy or awaiting upload) only shows
// when the user chose to trash the originals.
function included(item: PreparedItem, selected: ReadonlySet<string>, includeOriginals: boolean): boolean {
  if (item.blockedReason !== undefined || !selected.has(item.action.id)) return false;
  if (item.action.name === "trash_local" && (item.verified || item.awaitingUpload === true)) return includeOriginals;
  return true;
}

export function planPreviewTree(
  items: readonly PreparedItem[],
  selected: ReadonlySet<string>,
  changeExtensions: boolean,
  includeOriginals: boolean,
): { items: PreviewEntry[]; summary: PreviewSummary } {
  const builder = new PreviewBuilder();
  for (const item of items) {
    if (!included(item, selected, includeOriginals)) continue;
    if (item.renames !== undefined) addRenames(builder, item, selected, changeExtensions);
    else if (item.metadata !== undefined) addMetadata(builder, item, selected);
    else addOther(builder, item, selected);
  }
  const summary = builder.summary;
  summary.size = builder.entries.filter((entry) => entry.created !== true).reduce((sum, entry) => sum + entry.size, 0);
  return { items: builder.entries, summary };
}
