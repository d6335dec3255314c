// An in-memory stand-in of the native assistant commands that keeps their
// contracts: stamps compared at permit time, single-use permits, a journal
// undone newest first, copy receipts, and "assistant_disk_busy" on demand.
// Touches: pure logic (tests only).
import type { NativeCall } from "../native";

export interface FakeEntry {
  kind: "file" | "folder" | "bundle";
  size: number;
  modified: string;
  identity: string;
  project?: boolean;
  packageConfirmed?: boolean;
}

export interface FakeJournalEntry {
  id: string;
  from: string;
  to: string;
  createdAt: number;
  kind: string;
}

const parentOf = (path: string) => path.slice(0, path.lastIndexOf("/")) || "/";
const nameOf = (path: string) => path.slice(path.lastIndexOf("/") + 1);
const key = (name: string) => name.normalize("NFC").toLowerCase();
const below = (path: string, folder: string) => path.startsWith(`${folder}/`);

export class FakeNative {
  readonly files = new Map<string, FakeEntry>();
  readonly journal: FakeJournalEntry[] = [];
  readonly calls: { command: string; args: Record<string, unknown> | undefined }[] = [];
  readonly tracked = new Set<string>();
  readonly trash: string[] = [];
  busyReplies = 0;
  limitedFolders = new Set<string>();
  sources = new Map<string, { fileId: string; privacyLevel: string | null }[]>();
  texts = new Map<string, { kind: string; chars: number; text: string }>();
  sourceUpdates: unknown[] = [];
  failures = new Map<string, string>();
  private permits = new Map<string, Record<string, unknown>>();
  private nextId = 1;
  private clock = 1_000;

  add(path: string, entry: Partial<FakeEntry> = {}): FakeEntry {
    const full: FakeEntry = { kind: "file", size: 10, modified: "1", identity: `1:${this.nextId++}`, ...entry };
    this.files.set(path, full);
    return full;
  }

  // Changes a file behind the runtime's back.
  touch(path: string): void {
    const entry = this.files.get(path)!;
    entry.modified = String(Number(entry.modified) + 1);
  }

  readonly call: NativeCall = async (command, args) => {
    this.calls.push({ command, args });
    if (this.busyReplies > 0) {
      this.busyReplies -= 1;
      throw "assistant_disk_busy";
    }
    const failure = this.failures.get(command);
    if (failure !== undefined) throw failure;
    const handler = (this as unknown as Record<string, (input: Record<string, unknown>) => unknown>)[command];
    if (typeof handler !== "function") throw "not_available";
    return handler.call(this, args ?? {});
  };

  itemOf(path: string) {
    const entry = this.files.get(path);
    if (entry === undefined) throw "assistant_path_denied";
    const stamp = { size: entry.size, modified: entry.modified, identity: entry.identity };
    const children = [...this.files.keys()].filter((one) => below(one, path) && this.files.get(one)!.kind === "file");
    return {
      path,
      name: nameOf(path),
      kind: entry.kind,
      size: entry.kind === "file" ? entry.size : children.reduce((sum, one) => sum + this.files.get(one)!.size, 0),
      modified: entry.modified,
      stamp,
      project: entry.project === true,
      packageConfirmed: entry.packageConfirmed === true,
      fileCount: entry.kind === "file" ? 1 : children.length,
      summaryLimited: false,
      sizeUnknown: false,
    };
  }

  assistant_stat(args: Record<string, unknown>) {
    return this.itemOf(args.path as string);
  }

  assistant_list(args: Record<string, unknown>) {
    const folder = args.path as string;
    if (this.files.get(folder)?.kind !== "folder") throw "assistant_path_denied";
    const paths = [...this.files.keys()].filter((path) =>
      args.recursive === true ? below(path, folder) : parentOf(path) === folder,
    );
    return {
      items: paths.sort().map((path) => this.itemOf(path)),
      nextCursor: null,
      limited: this.limitedFolders.has(folder),
      visited: paths.length,
      skipped: 0,
      skipReasons: {},
    };
  }

  assistant_rename_preview(args: Record<string, unknown>) {
    const path = args.path as string;
    const name = (args.name as string).normalize("NFC");
    const taken = [...this.files.keys()].some(
      (other) => other !== path && parentOf(other) === parentOf(path) && key(nameOf(other)) === key(name),
    );
    if (taken) throw "name_conflict";
    return name;
  }

  assistant_permit(args: Record<string, unknown>) {
    const operation = args.operation as Record<string, unknown>;
    const path = (operation.path ?? operation.parent) as string;
    const expected = args.expected as { size: number; modified: string; identity: string } | null;
    if (expected !== null && expected !== undefined) {
      const now = this.itemOf(path).stamp;
      if (now.size !== expected.size || now.modified !== expected.modified || now.identity !== expected.identity) {
        throw "assistant_file_changed";
      }
    }
    if (operation.kind === "trash" && operation.verified === true && !this.tracked.has(path)) {
      throw "assistant_copy_required";
    }
    const id = `permit-${this.nextId++}`;
    this.permits.set(id, operation);
    return id;
  }

  assistant_execute(args: Record<string, unknown>) {
    const operation = this.permits.get(args.permit as string);
    if (operation === undefined) throw "assistant_path_denied";
    this.permits.delete(args.permit as string);
    const kind = operation.kind as string;
    let from = operation.path as string;
    let to: string;
    if (kind === "rename") to = this.freePath(from, operation.name as string);
    else if (kind === "move") to = `${operation.destination as string}/${nameOf(from)}`;
    else if (kind === "create") {
      from = `${operation.parent as string}/${operation.name as string}`;
      to = from;
      this.add(to, { kind: "folder" });
    } else if (kind === "trash") {
      to = `/Trash/${nameOf(from)}`;
      this.trash.push(from);
    } else throw "invalid_request";
    if (kind === "trash") {
      // A trashed original comes back from its cloud copy, not from the journal.
      this.files.delete(from);
      return { path: from, trashed: true };
    }
    if (kind !== "create") this.relocate(from, to);
    const journalId = `j-${this.nextId++}`;
    this.journal.push({ id: journalId, from, to, createdAt: this.clock++, kind });
    return { path: to, journalId };
  }

  // Like the disk: a name taken since the card gets the next " (n)".
  private freePath(from: string, name: string): string {
    const dot = name.lastIndexOf(".");
    const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
    for (let n = 1; ; n++) {
      const candidate = `${parentOf(from)}/${n === 1 ? name : `${stem} (${n})${ext}`}`;
      const taken = [...this.files.keys()].some((other) => other !== from && parentOf(other) === parentOf(from) && key(nameOf(other)) === key(nameOf(candidate)));
      if (!taken) return candidate;
    }
  }

  private relocate(from: string, to: string) {
    for (const path of [...this.files.keys()]) {
      if (path !== from && !below(path, from)) continue;
      const entry = this.files.get(path)!;
      this.files.delete(path);
      this.files.set(to + path.slice(from.length), entry);
    }
  }

  readonly tags = new Map<string, string[]>();

  assistant_tags(args: Record<string, unknown>) {
    this.itemOf(args.path as string);
    return [...(this.tags.get(args.path as string) ?? [])];
  }

  assistant_set_tags(args: Record<string, unknown>) {
    const operation = this.permits.get(args.permit as string);
    if (operation === undefined || operation.kind !== "tags") throw "assistant_path_denied";
    this.permits.delete(args.permit as string);
    this.tags.set(operation.path as string, operation.after as string[]);
    const journalId = `j-${this.nextId++}`;
    this.journal.push({ id: journalId, from: operation.path as string, to: operation.path as string, createdAt: this.clock++, kind: "tags" });
    return { path: operation.path, journalId };
  }

  protectedCopies: { fileId: string; path: string; name: string; reason: string }[] = [];

  assistant_protected_copies() {
    return this.protectedCopies.map((record) => ({ ...record, original: null, unavailableAt: 0 }));
  }

  assistant_journal() {
    return this.journal.map((entry) => ({ ...entry }));
  }

  assistant_undo(args: Record<string, unknown>) {
    const newest = this.journal[this.journal.length - 1];
    if (newest === undefined || newest.id !== args.id) throw "assistant_undo_order";
    this.journal.pop();
    if (newest.kind === "create") this.files.delete(newest.to);
    else this.relocate(newest.to, newest.from);
    return null;
  }

  assistant_track_copy(args: Record<string, unknown>) {
    this.tracked.add(args.path as string);
    return null;
  }

  assistant_content_sources(args: Record<string, unknown>) {
    if (args.updates !== undefined) {
      this.sourceUpdates.push(args.updates);
      return [];
    }
    return this.sources.get(args.path as string) ?? [];
  }

  assistant_read_local_text(args: Record<string, unknown>) {
    const text = this.texts.get(args.path as string);
    if (text === undefined) throw "assistant_content_read_failed";
    return { name: nameOf(args.path as string), ...text };
  }
}
