// Tags of local files and descriptions of cloud files: one card row
// per item showing before and after, each row written only while the item is
// as the card showed it.
// Touches: pure logic (the native, service and journal calls it is given).
import { catalogue } from "../../i18n";
import { AssistantError, isTimeout } from "../errors";
import type { ToolCall } from "../contract/tools";
import type { Decision, MetadataRow, PreparedItem } from "../loop/plan";
import type { ExecutionResult } from "../loop/toolLoop";
import type { DescriptionEntry } from "../storage/journals";
import type { NativeInvoker } from "./invoker";
import type { LocalFiles, LocalItem } from "./local";
import { errorCode } from "./renames";

export interface DescribedFile {
  id: string;
  name: string;
  size: number;
  encrypted: boolean;
  privacyLevel: string;
  protected: boolean;
  description: string | null;
}

export interface DescriptionApi {
  fileState(fileId: string): Promise<{ file: DescribedFile; deleted: boolean }>;
  updateFile(fileId: string, changes: { description: string | null }): Promise<unknown>;
  confirmProtectedRename(): Promise<void>;
}

export interface DescriptionJournalOf {
  list(): DescriptionEntry[];
  record(entry: Omit<DescriptionEntry, "id">): string;
  finish(id: string): void;
  remove(id: string): void;
}

export interface MetadataHost {
  native: NativeInvoker;
  local: LocalFiles;
  descriptions?: { api: DescriptionApi; journal: DescriptionJournalOf; now?: () => number };
}

type TagRow = MetadataRow & { plan?: { item: LocalItem; before: string[]; after: string[] } };
type DescriptionRow = MetadataRow & { plan?: { file: DescribedFile } };

const tagName = (tag: string) => tag.split("\n")[0] ?? tag;

// The tags after the change: removed names gone, added names at the end
// (colour 0) unless already there.
export function tagsAfter(current: readonly string[], add: readonly string[], remove: readonly string[]): string[] {
  const removed = new Set(remove);
  const kept = current.filter((tag) => !removed.has(tagName(tag)));
  const present = new Set(kept.map(tagName));
  const added: string[] = [];
  for (const name of add) {
    if (present.has(name)) continue;
    present.add(name);
    added.push(`${name}\n0`);
  }
  return [...kept, ...added];
}

const namesOf = (tags: readonly string[]) => tags.map(tagName).join(", ");

// A stop or a time-out ends the preparation; any other failure marks its row.
async function rows<T extends MetadataRow>(
  call: ToolCall,
  signal: AbortSignal,
  keyOf: (input: Record<string, unknown>) => string,
  plan: (input: Record<string, unknown>, row: T) => Promise<void>,
): Promise<T[]> {
  const seen = new Set<string>();
  const result: T[] = [];
  for (const [index, input] of (call.input.items as Record<string, unknown>[]).entries()) {
    const key = keyOf(input);
    const row = { id: `${call.id}:${index}`, source: key, name: key, before: "", after: "", size: 0 } as T;
    try {
      if (seen.has(key)) throw new AssistantError("invalid_request");
      seen.add(key);
      await plan(input, row);
    } catch (error) {
      if (signal.aborted || isTimeout(error)) throw error;
      row.error = errorCode(error);
    }
    result.push(row);
  }
  return result;
}

export async function prepareTags(host: MetadataHost, call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
  const metadata = await rows<TagRow>(call, signal, (input) => String(input.path), async (input, row) => {
    const item = await host.local.prepare(String(input.path), signal);
    if (item.kind !== "file") throw new AssistantError("assistant_path_denied");
    const before = await host.native.invoke<string[]>("assistant_tags", { path: item.path }, signal);
    const after = tagsAfter(before, input.add as string[], input.remove as string[]);
    Object.assign(row, { source: item.path, path: item.path, name: item.name, size: item.size, before: namesOf(before), after: namesOf(after) });
    row.plan = { item, before, after };
  });
  const texts = catalogue().assistant;
  return {
    action: call,
    label: texts.finderTags,
    destination: texts.localFiles,
    size: metadata.reduce((sum, row) => sum + row.size, 0),
    verified: false,
    metadata,
    snapshot: null,
  };
}

export async function prepareDescriptions(host: MetadataHost, call: ToolCall, signal: AbortSignal): Promise<PreparedItem> {
  const api = described(host).api;
  const metadata = await rows<DescriptionRow>(call, signal, (input) => String(input.fileId), async (input, row) => {
    signal.throwIfAborted();
    const file = await describable(api, String(input.fileId));
    Object.assign(row, { source: file.name, name: file.name, fileId: file.id, size: file.size, before: file.description ?? "", after: String(input.description) });
    row.plan = { file: { ...file } };
  });
  const texts = catalogue().assistant;
  return {
    action: call,
    label: texts.descriptions,
    destination: "Velun",
    size: metadata.reduce((sum, row) => sum + row.size, 0),
    verified: false,
    protected: metadata.some((row) => row.plan?.file.protected === true),
    metadata,
    snapshot: null,
  };
}

function described(host: MetadataHost) {
  if (host.descriptions === undefined) throw new AssistantError("not_available");
  return host.descriptions;
}

// Only standard, unencrypted files may be described by the assistant.
async function describable(api: DescriptionApi, fileId: string): Promise<DescribedFile> {
  const state = await api.fileState(fileId);
  if (state.deleted) throw new AssistantError("not_found");
  if (state.file.encrypted || state.file.privacyLevel !== "standard") throw new AssistantError("processing_not_allowed");
  return state.file;
}

interface Outcome {
  name: string;
  source: string;
  before?: string;
  after?: string;
  skipped?: true;
  error?: string;
}

export async function executeMetadata(host: MetadataHost, item: PreparedItem, decision: Decision, signal: AbortSignal): Promise<ExecutionResult> {
  const selected = new Set(decision.selected);
  const chosen = (item.metadata ?? []).filter((row) => selected.has(row.id) && row.error === undefined);
  const tags = item.action.name === "set_finder_tags";
  if (!tags && chosen.some((row) => (row as DescriptionRow).plan?.file.protected === true)) {
    await described(host).api.confirmProtectedRename();
  }
  const outcomes: Outcome[] = [];
  const targets: unknown[] = [];
  const journalIds: string[] = [];
  let failed = false;
  for (const row of item.metadata ?? []) {
    const base = { name: row.name, source: row.source };
    if (row.error !== undefined) {
      failed = true;
      outcomes.push({ ...base, error: row.error });
      continue;
    }
    if (!chosen.includes(row)) {
      outcomes.push({ ...base, skipped: true });
      continue;
    }
    signal.throwIfAborted();
    try {
      const journalId = tags ? await writeTags(host, row as TagRow, signal) : await writeDescription(host, row as DescriptionRow);
      journalIds.push(journalId);
      outcomes.push({ ...base, before: row.before, after: row.after });
      targets.push(tags ? { name: row.name, path: row.path } : { name: row.name, itemId: row.fileId });
    } catch (error) {
      if (signal.aborted) throw error;
      failed = true;
      outcomes.push({ ...base, error: errorCode(error) });
    }
  }
  return { value: { metadata: outcomes, targets }, isError: failed, journalIds };
}

async function writeTags(host: MetadataHost, row: TagRow, signal: AbortSignal): Promise<string> {
  const { item, before, after } = row.plan!;
  const now = await host.local.unchanged(item, signal);
  const operation = { kind: "tags", path: now.path, before, after };
  const permit = await host.native.invoke<string>("assistant_permit", { operation, expected: now.stamp }, signal);
  const reply = await host.native.invoke<{ journalId: string }>("assistant_set_tags", { permit }, signal);
  return reply.journalId;
}

async function writeDescription(host: MetadataHost, row: DescriptionRow): Promise<string> {
  const { api, journal, now } = described(host);
  const planned = row.plan!.file;
  const current = await describable(api, planned.id).catch((error: unknown) => {
    throw errorCode(error) === "processing_not_allowed" ? new AssistantError("assistant_file_changed") : error;
  });
  if (current.description !== planned.description || (current.protected && !planned.protected)) {
    throw new AssistantError("assistant_file_changed");
  }
  let id: string;
  try {
    id = journal.record({
      fileId: planned.id,
      name: planned.name,
      before: planned.description,
      after: row.after === "" ? null : row.after,
      createdAt: now?.() ?? Date.now(),
      pending: true,
    });
  } catch (error) {
    // A full journal says so; anything else is a storage failure.
    throw error instanceof AssistantError ? error : new AssistantError("assistant_storage_failed");
  }
  await api.updateFile(planned.id, { description: row.after === "" ? null : row.after });
  journal.finish(id);
  return id;
}

// Puts back the description the assistant replaced, unless it changed since.
export async function undoDescription(host: MetadataHost, id: string): Promise<void> {
  const { api, journal } = described(host);
  const entry = journal.list().find((one) => one.id === id);
  if (entry === undefined) throw new AssistantError("assistant_undo_order");
  const file = await describable(api, entry.fileId);
  if (entry.pending && file.description === entry.before) {
    journal.remove(id);
    return;
  }
  if (file.description !== entry.after) throw new AssistantError("assistant_file_changed");
  if (file.protected) await api.confirmProtectedRename();
  await api.updateFile(entry.fileId, { description: entry.before });
  journal.remove(id);
}
