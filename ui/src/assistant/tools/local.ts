// Local items as the native listing gives them, their stamps, and the
// per-round bookkeeping of the tool runtime: paths the model wrote, renames
// planned or done this round, and the items that wait for them.
// Touches: pure logic (the native calls it is given).
import { AssistantError } from "../errors";
import type { CloudIndex } from "./cloud";
import type { NativeInvoker } from "./invoker";
import { overlaps, translate } from "./paths";

export interface Stamp {
  size: number;
  modified: string;
  identity: string;
}

export interface LocalItem {
  path: string;
  name: string;
  kind: "file" | "folder" | "bundle";
  size: number;
  modified: string;
  stamp: Stamp;
  project?: boolean;
  packageConfirmed?: boolean;
  fileCount?: number;
  summaryLimited?: boolean;
  sizeUnknown?: boolean;
  summaryReason?: string;
}

export interface Listing {
  items: LocalItem[];
  nextCursor: string | null;
  limited: boolean;
  visited: number;
  skipped: number;
  skipReasons: Record<string, number>;
}

export const sameStamp = (a: Stamp, b: Stamp) => a.identity === b.identity && a.modified === b.modified && a.size === b.size;

export function withoutStamp<T extends { stamp?: unknown }>(item: T): Omit<T, "stamp"> {
  const { stamp: _stamp, ...rest } = item;
  return rest;
}

const changed = () => new AssistantError("assistant_file_changed");

export class TurnState {
  readonly aliases = new Map<string, string>();
  readonly proposed = new Map<string, string>();
  readonly inputPaths = new Map<string, string>();
  readonly known = new Map<string, LocalItem>();
  readonly pendingRenames = new Map<string, string>();
  readonly blocked = new Set<string>();
  readonly failedRenames = new Set<string>();
  readonly plannedDirectories = new Map<string, { actionId: string; created?: LocalItem }>();
  // The cloud's files by id, listed at most once this round.
  readonly cloudIndex: CloudIndex = { files: null };
  // Cloud paths that uploads planned this round will take.
  readonly previewUploadNames = new Set<string>();
}

export class LocalFiles {
  constructor(
    private readonly native: NativeInvoker,
    private readonly turn: () => TurnState,
  ) {}

  async stat(path: string, signal: AbortSignal, descend = false): Promise<LocalItem> {
    return this.native.invoke<LocalItem>("assistant_stat", { path, descend, summary: !descend }, signal);
  }

  // The item the model means: its path is first carried through this
  // round's planned renames.
  async prepare(path: string, signal: AbortSignal, descend = false): Promise<LocalItem> {
    const item = await this.stat(translate(path, this.turn().proposed), signal, descend);
    this.turn().inputPaths.set(path, item.path);
    return item;
  }

  // A folder that exists, or one planned this round by create_folder.
  async prepareDirectory(path: string, signal: AbortSignal): Promise<LocalItem | { plannedDirectory: string }> {
    if (this.turn().plannedDirectories.has(path)) return { plannedDirectory: path };
    const item = await this.prepare(path, signal, true);
    if (item.kind !== "folder") throw new AssistantError("assistant_path_denied");
    return item;
  }

  // The identities of planned renames this item waits for.
  dependencies(paths: string[], own?: string): string[] {
    const found = new Set<string>();
    for (const [path, identity] of this.turn().pendingRenames) {
      if (identity !== own && paths.some((one) => overlaps(one, path))) found.add(identity);
    }
    return [...found];
  }

  checkDependencies(dependencies: readonly string[]): void {
    if (dependencies.some((identity) => this.turn().blocked.has(identity))) {
      throw new AssistantError("assistant_dependency_failed");
    }
  }

  // The item now: the freshest metadata of its identity at its present path.
  rebase(item: LocalItem): LocalItem {
    const turn = this.turn();
    const fresh = turn.known.get(item.stamp.identity) ?? item;
    const path = translate(fresh.path, turn.aliases);
    return { ...fresh, path, name: path.slice(path.lastIndexOf("/") + 1) };
  }

  // The item read again at its present path; its stamp must be the planned one.
  async unchanged(item: LocalItem, signal: AbortSignal): Promise<LocalItem> {
    const current = this.rebase(item);
    const expected = current.stamp;
    const now = await this.stat(current.path, signal);
    if (!sameStamp(now.stamp, expected)) throw changed();
    return now;
  }

  // A folder may have a new modification time, not a new identity.
  async directoryNow(directory: LocalItem | { plannedDirectory: string }, signal: AbortSignal): Promise<LocalItem> {
    if ("plannedDirectory" in directory) {
      const created = this.turn().plannedDirectories.get(directory.plannedDirectory)?.created;
      if (created === undefined) throw new AssistantError("assistant_dependency_failed");
      return created;
    }
    const current = this.rebase(directory);
    const now = await this.stat(current.path, signal, true);
    if (now.kind !== "folder" || now.stamp.identity !== directory.stamp.identity) throw changed();
    return now;
  }

  // After a rename or move executed: the old path now leads to the new one.
  relocated(from: string, to: string): void {
    this.turn().aliases.set(from, to);
  }
}
