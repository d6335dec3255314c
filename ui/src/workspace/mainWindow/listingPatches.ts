// Optimistic listing patches: what the window changed itself is shown at once
// and kept over fetched listings until a fetch reflects it or it grows old.
// Touches: pure logic.
import type { FolderSummary } from "./rows";

// A folder id, null for the root, or "trash".
export type ListingKey = string | null;

export type ListingPatch =
  | { kind: "insert"; at: number; parent: string | null; folder: FolderSummary }
  | { kind: "remove"; at: number; parent: ListingKey; id: string }
  | { kind: "patch"; at: number; id: string; patch: Readonly<Record<string, unknown>> };

interface Item {
  readonly id: string;
  readonly name: string;
}

export interface Listing {
  readonly folders: readonly Item[];
  readonly files: readonly Item[];
}

// A fetched patch outlives its fetch no longer than this.
export const PATCH_LIFETIME_MS = 15_000;

function itemOf(entry: ListingPatch): string {
  return entry.kind === "insert" ? entry.folder.id : entry.id;
}

// An insert or remove supersedes every earlier insert or remove of the same
// item, so that moving a new folder away does not bring it back.
export function addListingPatch(entries: readonly ListingPatch[], entry: ListingPatch): ListingPatch[] {
  if (entry.kind === "patch") return [...entries, entry];
  const id = itemOf(entry);
  const kept = entries.filter((old) => old.kind === "patch" || itemOf(old) !== id);
  return [...kept, entry];
}

export function dropListingPatches(entries: readonly ListingPatch[], ids: Iterable<string>): ListingPatch[] {
  const dropped = new Set(ids);
  return entries.filter((entry) => !dropped.has(itemOf(entry)));
}

// Lower-cased UTF-16 code units first, the names themselves on a tie: the
// same order on every machine, whatever its locale.
export function compareNames(a: string, b: string): number {
  const lowerA = a.toLowerCase();
  const lowerB = b.toLowerCase();
  if (lowerA !== lowerB) return lowerA < lowerB ? -1 : 1;
  if (a === b) return 0;
  return a < b ? -1 : 1;
}

function byName<T extends Item>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => compareNames(a.name, b.name));
}

// Only fields the item already has, with a defined new value that differs.
function patchItem<T extends Item>(item: T, patch: Readonly<Record<string, unknown>>): T {
  let next: T | null = null;
  for (const [field, value] of Object.entries(patch)) {
    if (value === undefined || !Object.hasOwn(item, field)) continue;
    if (Object.is((item as Record<string, unknown>)[field], value)) continue;
    next ??= { ...item };
    (next as Record<string, unknown>)[field] = value;
  }
  return next ?? item;
}

function patchAll<T extends Item>(items: readonly T[], id: string, patch: Readonly<Record<string, unknown>>) {
  let changed = false;
  const next = items.map((item) => {
    if (item.id !== id) return item;
    const patched = patchItem(item, patch);
    changed ||= patched !== item;
    return patched;
  });
  return changed ? next : items;
}

function withoutId<T extends Item>(items: readonly T[], id: string): readonly T[] {
  return items.some((item) => item.id === id) ? items.filter((item) => item.id !== id) : items;
}

// Applies the entries in order; the same object comes back when none of them
// changes anything, so that the window does not paint again.
export function applyListingPatches<L extends Listing>(listing: L, key: ListingKey, entries: readonly ListingPatch[]): L {
  type F = L["folders"][number];
  type G = L["files"][number];
  let folders: readonly F[] = listing.folders;
  let files: readonly G[] = listing.files;
  for (const entry of entries) {
    if (entry.kind === "insert") {
      if (entry.parent !== key || folders.some((folder) => folder.id === entry.folder.id)) continue;
      folders = [...folders, { ...entry.folder } as F];
    } else if (entry.kind === "remove") {
      if (entry.parent !== key) continue;
      folders = withoutId(folders, entry.id);
      files = withoutId(files, entry.id);
    } else {
      folders = patchAll(folders, entry.id, entry.patch);
      files = patchAll(files, entry.id, entry.patch);
    }
  }
  if (folders === listing.folders && files === listing.files) return listing;
  return { ...listing, folders: byName(folders), files: byName(files) };
}

export interface FetchedListing {
  key: ListingKey;
  listing: Listing;
}

function findItem(listing: Listing, id: string): Item | undefined {
  return listing.folders.find((item) => item.id === id) ?? listing.files.find((item) => item.id === id);
}

function isReflected(entry: ListingPatch, fetched: readonly FetchedListing[]): boolean {
  if (entry.kind === "patch") {
    return fetched.some(({ listing }) => {
      const item = findItem(listing, entry.id) as Record<string, unknown> | undefined;
      if (item === undefined) return false;
      return Object.entries(entry.patch).every(
        ([field, value]) => value === undefined || !Object.hasOwn(item, field) || Object.is(item[field], value),
      );
    });
  }
  const under = fetched.find(({ key }) => key === entry.parent);
  if (under === undefined) return false;
  if (entry.kind === "insert") return under.listing.folders.some((folder) => folder.id === entry.folder.id);
  return findItem(under.listing, entry.id) === undefined;
}

export function pruneListingPatches(
  entries: readonly ListingPatch[],
  fetched: readonly FetchedListing[],
  now: number,
): ListingPatch[] {
  return entries.filter((entry) => now - entry.at < PATCH_LIFETIME_MS && !isReflected(entry, fetched));
}
