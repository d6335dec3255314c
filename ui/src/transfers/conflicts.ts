// What happens when an upload meets a name already taken in its folder: the
// user's remembered answer, the queue of questions shown one at a time, the
// numbered name of a saved previous version, and the count of collisions an
// upload plan would meet.
// Touches: pure logic and the local storage it is given.
import { catalogue } from "../i18n/catalogue";
import { splitExtension } from "../kit/safeText";
import type { ConflictChoice, ConflictRequest } from "./uploads";

export type { ConflictChoice, ConflictRequest };

export const conflictChoices: readonly ConflictChoice[] = ["new-version", "keep-both", "skip"];

export interface ConflictDecision {
  choice: ConflictChoice;
  remember: boolean;
  applyToBatch: boolean;
}

// The part of local storage the preferences use.
export type PreferenceStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export const conflictKeyPrefix = "velun.upload-conflict.";

function isChoice(value: unknown): value is ConflictChoice {
  return typeof value === "string" && (conflictChoices as readonly string[]).includes(value);
}

// One signed-in user's remembered answer and the answers that apply to the
// rest of a batch. Storage failures never stop an upload.
export class ConflictPreferences {
  readonly key: string;
  saved: ConflictChoice | null = null;
  readonly batches = new Map<string, ConflictChoice>();
  private readonly storage: PreferenceStorage;

  constructor(userId: string, storage: PreferenceStorage) {
    this.key = conflictKeyPrefix + userId;
    this.storage = storage;
    try {
      const stored = storage.getItem(this.key);
      if (isChoice(stored)) this.saved = stored;
    } catch {
      console.error(catalogue().versions.preferenceReadFailed);
    }
  }

  choice(batchId: string | null | undefined): ConflictChoice | null {
    return (batchId != null ? this.batches.get(batchId) : undefined) ?? this.saved;
  }

  // False when the choice was to be stored and could not be.
  remember(batchId: string | null | undefined, decision: ConflictDecision): boolean {
    if (decision.applyToBatch && batchId != null) this.batches.set(batchId, decision.choice);
    if (!decision.remember) return true;
    try {
      this.storage.setItem(this.key, decision.choice);
    } catch {
      return false;
    }
    this.saved = decision.choice;
    return true;
  }

  finishBatch(batchId: string): void {
    this.batches.delete(batchId);
  }

  clearBatches(): void {
    this.batches.clear();
  }

  reset(): boolean {
    this.batches.clear();
    this.saved = null;
    try {
      this.storage.removeItem(this.key);
      return true;
    } catch {
      return false;
    }
  }
}

export interface ConflictEntry {
  id: number;
  request: ConflictRequest;
}

interface PendingQuestion {
  entry: ConflictEntry;
  resolve: (choice: ConflictChoice) => void;
  detach: () => void;
}

// The questions waiting for the user, the first one on screen.
export class ConflictPrompts {
  readonly preferences: ConflictPreferences | null;
  private next = 1;
  private pending: PendingQuestion[] = [];
  private snapshot: ConflictEntry[] = [];
  private readonly listeners = new Set<() => void>();

  constructor(preferences: ConflictPreferences | null) {
    this.preferences = preferences;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): ConflictEntry[] => this.snapshot;

  request = (request: ConflictRequest, signal: AbortSignal = request.signal): Promise<ConflictChoice> => {
    if (signal.aborted) return Promise.resolve("skip");
    const known = this.preferences?.choice(request.batchId);
    if (known) return Promise.resolve(known);
    return new Promise((resolve) => {
      const entry: ConflictEntry = { id: this.next, request };
      this.next += 1;
      const onAbort = () => {
        this.pending = this.pending.filter((question) => question !== waiting);
        this.publish();
        resolve("skip");
      };
      const waiting: PendingQuestion = {
        entry,
        resolve: (choice) => {
          signal.removeEventListener("abort", onAbort);
          resolve(choice);
        },
        detach: () => signal.removeEventListener("abort", onAbort),
      };
      signal.addEventListener("abort", onAbort, { once: true });
      this.pending.push(waiting);
      this.publish();
    });
  };

  // Answers the first question; none means the dialog was closed, which
  // skips this file and the rest of its batch. False when remembering failed.
  decide = (decision: ConflictDecision | null): boolean => {
    const first = this.pending.shift();
    if (first === undefined) return true;
    const chosen = decision ?? { choice: "skip" as const, remember: false, applyToBatch: true };
    const batchId = first.entry.request.batchId;
    const remembered = this.preferences ? this.preferences.remember(batchId, chosen) : !chosen.remember;
    first.resolve(chosen.choice);
    for (;;) {
      const following = this.pending[0];
      const choice = following ? this.preferences?.choice(following.entry.request.batchId) : null;
      if (!following || !choice) break;
      this.pending.shift();
      following.resolve(choice);
    }
    // Without preferences a batch answer still applies to the questions already waiting.
    if (this.preferences === null && chosen.applyToBatch && batchId != null) {
      const same = this.pending.filter((question) => question.entry.request.batchId === batchId);
      this.pending = this.pending.filter((question) => question.entry.request.batchId !== batchId);
      for (const question of same) question.resolve(chosen.choice);
    }
    this.publish();
    return remembered;
  };

  cancelAll = (): void => {
    this.preferences?.clearBatches();
    const waiting = this.pending.splice(0);
    for (const question of waiting) question.resolve("skip");
    this.publish();
  };

  finishBatch = (batchId: string): void => {
    this.preferences?.finishBatch(batchId);
  };

  private publish(): void {
    this.snapshot = this.pending.map((question) => question.entry);
    for (const listener of [...this.listeners]) listener();
  }
}

const maxNameBytes = 255;
const encoder = new TextEncoder();
const byteLength = (text: string) => encoder.encode(text).length;

// "Report.pdf" with "(version 12)" -> "Report (version 12).pdf", the base
// cut by whole code points so that the name takes at most 255 bytes.
export function numberedName(name: string, label: string): string {
  const { base, ext } = splitExtension(name);
  const tail = ` ${label}${ext}`;
  if (maxNameBytes - byteLength(tail) < 1) throw new Error("file_name_too_long");
  const points = Array.from(base);
  let low = 0;
  let high = points.length;
  // The longest prefix that fits, by bisection over code points.
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (byteLength(points.slice(0, middle).join("") + tail) <= maxNameBytes) low = middle;
    else high = middle - 1;
  }
  return points.slice(0, low).join("") + tail;
}

export interface ManifestEntry {
  kind: string;
  name: string;
  // Below the uploaded folder, "/"-separated.
  path: string;
}

export interface CollisionPlan {
  // A text key of the destination.
  target: string;
  // Destination names the plan already uses.
  names: Set<string>;
}

export type FolderListingOf = (
  folderId: string | null,
) => Promise<{ files: { name: string }[]; folders: { id: string; name: string }[] }>;

// How many files of an item (a file, or a folder by its manifest) would
// meet a name already taken: planned twice, or present in the destination.
export async function countNameCollisions(
  item: { name: string },
  manifest: { entries: ManifestEntry[] } | null,
  target: { id: string } | null,
  skipListing: boolean,
  list: FolderListingOf,
  plan: CollisionPlan,
): Promise<number> {
  const entries = manifest ? manifest.entries : [{ kind: "file", name: item.name, path: item.name }];
  const listings = new Map<string | null, ReturnType<FolderListingOf>>();
  const listing = (folderId: string | null) => {
    let found = listings.get(folderId);
    if (found === undefined) listings.set(folderId, (found = list(folderId)));
    return found;
  };
  // A folder id, null for the top level, undefined when the folder does not exist.
  const folders = new Map<string, Promise<string | null | undefined>>();
  const resolveFolder = (segments: string[]): Promise<string | null | undefined> => {
    const key = segments.join("/");
    let found = folders.get(key);
    if (found === undefined) {
      found = (async () => {
        if (segments.length === 0) return target?.id ?? null;
        const parent = await resolveFolder(segments.slice(0, -1));
        if (parent === undefined) return undefined;
        const wanted = segments[segments.length - 1]!.normalize("NFC");
        const children = (await listing(parent)).folders;
        return children.find((folder) => folder.name.normalize("NFC") === wanted)?.id;
      })();
      folders.set(key, found);
    }
    return found;
  };

  let count = 0;
  for (const entry of entries) {
    if (entry.kind !== "file") continue;
    const relative = manifest ? `${item.name}/${entry.path}` : entry.name;
    const key = `${plan.target}/${relative.normalize("NFC")}`;
    if (plan.names.has(key)) {
      count += 1;
      continue;
    }
    plan.names.add(key);
    if (skipListing) continue;
    const segments = relative.split("/");
    const name = segments.pop()!.normalize("NFC");
    const folderId = await resolveFolder(segments);
    if (folderId === undefined) continue;
    const files = (await listing(folderId)).files;
    if (files.some((file) => file.name.normalize("NFC") === name)) count += 1;
  }
  return count;
}
