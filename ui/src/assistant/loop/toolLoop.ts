// One user turn of the assistant: rounds of a streamed reply, its tool calls
// run (reads at once, changes after one approval card), and one message of
// all results, until the model answers without tools or a limit is reached.
// Touches: pure logic (the calls it is given).
import { ConcurrencyLimiter } from "../../transfers/limiter";
import type { ContentBlock, Message } from "../contract/messages";
import { parseToolCall, readOnlyToolNames, toolsFor, type ToolCall, type ToolGroup } from "../contract/tools";
import { AssistantError, AssistantPartialAction, isTimeout } from "../errors";
import type { StreamResult } from "../stream/readModelStream";
import { runParallel, withActivityTimeout, type ActivityProgress } from "./activity";
import { isItemApproved, planCounts, selectableIds, type Decision, type PreparedItem } from "./plan";
import { fitToolResults, toolResult, type ToolResultBlock } from "./results";
import { utf8Length } from "../utf8";

export const defaultMaxRounds = 20;
const maxMessages = 155;
const maxMessageBytes = 1_500_000;
const maxRenameItems = 500;
const idleMs = 60_000;
const executionGraceMs = 2_000;
const spawnLimitMs = 120_000;

const helperReadTools = new Set(["list_local", "find_local", "stat_local", "search_cloud"]);
const countingTools = new Set([
  "upload",
  "download",
  "upload_version",
  "download_version",
  "move_local",
  "move_cloud",
  "trash_local",
  "trash_cloud",
  "rename_local",
  "rename_cloud",
  "set_description",
  "set_descriptions",
  "set_finder_tags",
  "undo_changes",
]);

export interface ExecutionResult {
  value: unknown;
  isError?: boolean;
  journalId?: string;
  journalIds?: string[];
}

export interface ExecutionContext {
  operationId: string;
  uploadQueue: ConcurrencyLimiter;
  waitingForUpload(flag: boolean): void;
  progressed(): void;
  journal(id: string): void;
}

export interface TransferProgress {
  token: string;
  active: boolean;
  filesDone?: number;
  bytesDone?: number;
}

export interface BatchProgress {
  filesTotal: number;
  bytesTotal: number;
  filesDone: number;
  bytesDone: number;
}

export interface ToolLoopDependencies {
  policy?: { readOnly?: boolean; maxRounds?: number };
  stream(messages: Message[], signal: AbortSignal, onText: (text: string) => void): Promise<StreamResult>;
  read(call: ToolCall, signal: AbortSignal): Promise<unknown>;
  prepare(call: ToolCall, operationId: string, signal: AbortSignal): Promise<PreparedItem>;
  approve(items: PreparedItem[], signal: AbortSignal): Promise<Decision>;
  execute(item: PreparedItem, decision: Decision, context: ExecutionContext, signal: AbortSignal): Promise<ExecutionResult>;
  question(call: ToolCall, signal: AbortSignal): Promise<unknown>;
  requestAccess(call: ToolCall, signal: AbortSignal): Promise<unknown>;
  selectToolGroup(group: ToolGroup): void;
  spawn(call: ToolCall, signal: AbortSignal): Promise<unknown>;
  error(error: unknown): string;
  truncated(): string;
  skipped(): string;
  cancelled(): string;
  beginTurn?(calls: ToolCall[]): void;
  transferProgress?(operationId: string): TransferProgress;
  subscribeProgress?(listener: () => void): () => void;
  cancelTimedOut?(): void;
  acquirePreparation?(call: ToolCall, signal: AbortSignal): Promise<() => void>;
  beginExecutionBatch?(items: PreparedItem[], decision: Decision, signal: AbortSignal): Promise<() => void>;
  acquireExecution?(item: PreparedItem, signal: AbortSignal): Promise<() => void>;
  executionStarted?(item: PreparedItem): void;
  remapRemaining?(action: ToolCall): ToolCall;
  newId?(): string;
}

export interface ToolLoopCallbacks {
  changed(): void;
  text(text: string): void;
  usage(costMicroUsd: number, servedModel: string): void;
  progress?(done: number, total: number, detail?: BatchProgress): void;
  settling?(item: PreparedItem, running: Promise<unknown>, journalIds: string[]): void;
  completed?(items: PreparedItem[], results: ToolResultBlock[], journalIds: string[], remaining: ToolCall[]): void;
}

interface Outcome {
  value: unknown;
  isError: boolean;
}

const hasPlainText = (message: Message) =>
  typeof message.content === "string" ||
  (message.content as ContentBlock[]).some((block) => block.type === "text");

const holdsToolCalls = (message: Message) =>
  Array.isArray(message.content) && (message.content as ContentBlock[]).some((block) => block.type === "tool_use");

// The rounds already used in this user turn: assistant messages with tool
// calls since the last user message with plain text.
export function roundsUsed(messages: readonly Message[]): number {
  let used = 0;
  for (let index = messages.length - 1; index >= 0; index--) {
    const message = messages[index]!;
    if (message.role === "user" && hasPlainText(message)) break;
    if (message.role === "assistant" && holdsToolCalls(message)) used += 1;
  }
  return used;
}

const limitError = () => new AssistantError("assistant_limit");

export class ToolLoop {
  private readonly uploadQueue = new ConcurrencyLimiter(6);

  constructor(private readonly deps: ToolLoopDependencies) {}

  async run(messages: Message[], signal: AbortSignal, callbacks: ToolLoopCallbacks): Promise<void> {
    const limit = this.deps.policy?.maxRounds ?? defaultMaxRounds;
    let round = roundsUsed(messages);
    if (round >= limit) throw limitError();
    for (;;) {
      signal.throwIfAborted();
      if (messages.length > maxMessages || utf8Length(JSON.stringify(messages)) > maxMessageBytes) throw limitError();
      const reply = await this.deps.stream(messages, signal, callbacks.text);
      callbacks.usage(reply.costMicroUsd, reply.servedModel);
      round += 1;
      const answer = { role: "assistant", content: reply.blocks } as Message;
      if (reply.tools.length === 0) {
        messages.push(answer);
        callbacks.changed();
        return;
      }
      if (round >= limit) {
        const cut = reply.tools.map((call) => toolResult(call.id, this.deps.truncated(), true));
        messages.push(answer, { role: "user", content: cut } as Message);
        callbacks.changed();
        throw limitError();
      }
      const { timedOut } = await new Round(this.deps, this.uploadQueue, signal, callbacks).run(reply.tools, answer, messages);
      signal.throwIfAborted();
      if (timedOut) {
        const text = this.deps.error(new AssistantError("assistant_tool_timeout"));
        messages.push({ role: "assistant", content: [{ type: "text", text }] } as Message);
        callbacks.changed();
        return;
      }
    }
  }
}

// The state of one round: results by call id, prepared items, journal ids.
class Round {
  private readonly results = new Map<string, Outcome>();
  private readonly items: PreparedItem[] = [];
  private readonly journalIds: string[] = [];
  private readonly started = new Set<string>();
  private readonly beforeFitting = new Map<string, ToolResultBlock>();
  private decision: Decision = { selected: [], trashOriginals: false, secondConfirmed: [] };
  private decided = false;
  private timedOut = false;
  private progressReports = 0;
  private batch: { total: number; done: Map<string, { files: number; bytes: number }>; shown: BatchProgress } | null =
    null;

  constructor(
    private readonly deps: ToolLoopDependencies,
    private readonly uploadQueue: ConcurrencyLimiter,
    private readonly signal: AbortSignal,
    private readonly callbacks: ToolLoopCallbacks,
  ) {}

  private newId(): string {
    return this.deps.newId?.() ?? crypto.randomUUID();
  }

  private fail(call: { id: string }, error: unknown): void {
    this.results.set(call.id, { value: this.deps.error(error), isError: true });
    if (isTimeout(error)) this.timedOut = true;
  }

  async run(calls: ToolCall[], answer: Message, messages: Message[]): Promise<{ timedOut: boolean }> {
    const unsubscribe = this.deps.subscribeProgress?.(() => {
      this.progressReports += 1;
      this.reportProgress();
    });
    try {
      await this.collect(calls);
      this.markAwaitingUpload();
      if (this.items.length > 0 && !this.timedOut && !this.signal.aborted) {
        try {
          this.decision = await this.deps.approve(this.items, this.signal);
          this.decided = true;
        } catch (error) {
          // A stopped card leaves every item cancelled; anything else ends the turn.
          if (!this.signal.aborted) throw error;
        }
        const known = selectableIds(this.items);
        if (this.decision.selected.some((id) => !known.has(id))) {
          for (const item of this.items) this.fail(item.action, new AssistantError("assistant_invalid_decision"));
          this.close(calls, answer, messages);
          throw new AssistantError("assistant_invalid_decision");
        }
      }
      await this.executeAll();
      this.close(calls, answer, messages);
      return { timedOut: this.timedOut };
    } finally {
      unsubscribe?.();
    }
  }

  private async collect(calls: ToolCall[]): Promise<void> {
    this.deps.beginTurn?.(calls.map((call) => parseToolCall(call)).filter((call): call is ToolCall => call !== null));
    let renameItems = 0;
    for (const raw of calls) {
      if (this.signal.aborted) return;
      const call = parseToolCall(raw);
      if (call === null) {
        this.fail(raw, new AssistantError("assistant_invalid_tool"));
        continue;
      }
      if (call.name === "rename_local" || call.name === "rename_cloud") {
        const count = (call.input.items as unknown[]).length;
        if (renameItems + count > maxRenameItems) {
          this.fail(call, limitError());
          continue;
        }
        renameItems += count;
      }
      if (this.timedOut) this.fail(call, new AssistantError("assistant_tool_timeout"));
      else if (this.deps.policy?.readOnly && !helperReadTools.has(call.name)) {
        this.fail(call, new AssistantError("assistant_helper_read_only"));
      } else {
        try {
          await this.answer(call);
        } catch (error) {
          this.fail(call, error);
        }
      }
    }
  }

  private async answer(call: ToolCall): Promise<void> {
    const { deps, signal } = this;
    const bounded = async (run: (inner: AbortSignal) => Promise<unknown>, limitMs: number) =>
      (await withActivityTimeout(run, { signal, idleMs: limitMs, onTimeout: () => deps.cancelTimedOut?.() })).value;
    let value: unknown;
    if (call.name === "select_tool_group") {
      const group = call.input.group as ToolGroup;
      deps.selectToolGroup(group);
      const tools = toolsFor({ mode: "main", toolGroup: group });
      value = { selectedGroup: group, capabilities: tools.map(({ name, description }) => ({ name, description })) };
    } else if (readOnlyToolNames.has(call.name)) value = await bounded((inner) => deps.read(call, inner), idleMs);
    else if (call.name === "spawn_agents") value = await bounded((inner) => deps.spawn(call, inner), spawnLimitMs);
    else if (call.name === "request_access") value = await deps.requestAccess(call, signal);
    else if (call.name === "ask_user") value = await deps.question(call, signal);
    else return this.prepare(call);
    this.results.set(call.id, { value, isError: false });
  }

  private async prepare(call: ToolCall): Promise<void> {
    const release = await this.deps.acquirePreparation?.(call, this.signal);
    try {
      const operationId = this.newId();
      const { value } = await withActivityTimeout((inner) => this.deps.prepare(call, operationId, inner), {
        signal: this.signal,
        progress: () => {
          const transfer = this.deps.transferProgress?.(operationId);
          return { token: `${this.progressReports}:${transfer?.token ?? ""}`, active: transfer?.active ?? false };
        },
        onTimeout: () => this.deps.cancelTimedOut?.(),
      });
      this.items.push(value);
    } finally {
      release?.();
    }
  }

  // A trash of a file that this same card uploads waits for that upload.
  private markAwaitingUpload(): void {
    const uploads = this.items.filter((item) => item.action.name === "upload" || item.action.name === "upload_version");
    const labels = new Set(uploads.flatMap((item) => [item.label, ...(item.children ?? []).map((child) => child.label)]));
    for (const item of this.items) {
      if (item.action.name === "trash_local" && !item.verified && labels.has(item.label)) item.awaitingUpload = true;
    }
  }

  private notRun(item: PreparedItem): Outcome {
    const aborted = this.signal.aborted;
    const skipped = aborted ? this.deps.cancelled() : this.deps.skipped();
    if (!item.renames) return { value: skipped, isError: false };
    const selected = new Set(this.decision.selected);
    const extensions = this.decision.changeExtensions === true;
    const renamed = item.renames.map((row) => ({
      source: row.path ?? row.itemId ?? row.id,
      currentName: row.currentName,
      requestedName: row.requestedName,
      skipped: aborted
        ? skipped
        : row.error !== undefined
          ? this.deps.error(new AssistantError(row.error))
          : row.extensionChanged && !extensions && selected.has(row.id)
            ? this.deps.error(new AssistantError("assistant_extension_required"))
            : skipped,
    }));
    return { value: { renamed }, isError: false };
  }

  private async executeAll(): Promise<void> {
    const approved = this.items.filter((item) => isItemApproved(item, this.decision));
    const finish =
      !this.signal.aborted && approved.length > 0
        ? await this.deps.beginExecutionBatch?.(this.items, this.decision, this.signal)
        : undefined;
    try {
      this.startBatch(approved);
      for (let index = 0; index < this.items.length; ) {
        const item = this.items[index]!;
        if (this.signal.aborted || this.timedOut || !approved.includes(item)) {
          this.results.set(item.action.id, this.timedOut && !this.signal.aborted
            ? { value: this.deps.error(new AssistantError("assistant_tool_timeout")), isError: true }
            : this.notRun(item));
          index += 1;
          continue;
        }
        let end = index + 1;
        if (item.action.name === "upload") {
          while (end < this.items.length && this.items[end]!.action.name === "upload" && approved.includes(this.items[end]!)) end += 1;
        }
        await this.executeGroup(this.items.slice(index, end));
        index = end;
      }
    } finally {
      finish?.();
    }
  }

  private async executeGroup(group: PreparedItem[]): Promise<void> {
    let release: (() => void) | undefined;
    try {
      release = await this.deps.acquireExecution?.(group[0]!, this.signal);
    } catch (error) {
      for (const item of group) this.fail(item.action, error);
      return;
    }
    try {
      if (group.length === 1) await this.executeOne(group[0]!);
      else await runParallel(group, (item) => this.executeOne(item), new ConcurrencyLimiter(6));
    } finally {
      release?.();
    }
  }

  private async executeOne(item: PreparedItem): Promise<void> {
    if (this.signal.aborted) {
      this.results.set(item.action.id, this.notRun(item));
      return;
    }
    this.started.add(item.action.id);
    this.deps.executionStarted?.(item);
    const operationId = this.newId();
    const journal: string[] = [];
    let waiting = false;
    let progressed = 0;
    let running: Promise<unknown> | undefined;
    let settled = false;
    const context: ExecutionContext = {
      operationId,
      uploadQueue: this.uploadQueue,
      waitingForUpload: (flag) => void (waiting = flag),
      progressed: () => {
        progressed += 1;
        this.reportProgress();
      },
      journal: (id) => void journal.push(id),
    };
    const progress = (): ActivityProgress => {
      const transfer = this.deps.transferProgress?.(operationId);
      return {
        token: `${progressed}:${this.progressReports}:${transfer?.token ?? ""}`,
        active: waiting || (transfer?.active ?? false),
      };
    };
    this.running.set(item.action.id, operationId);
    try {
      const { value, timedOut } = await withActivityTimeout(
        (inner) => this.deps.execute(item, this.decision, context, inner),
        {
          signal: this.signal,
          idleMs,
          graceMs: executionGraceMs,
          progress,
          onTimeout: () => this.deps.cancelTimedOut?.(),
          started: (promise) => {
            running = promise;
            promise.then(
              () => void (settled = true),
              () => void (settled = true),
            );
          },
        },
      );
      journal.push(...(value.journalId !== undefined ? [value.journalId] : []), ...(value.journalIds ?? []));
      if (timedOut) {
        this.timedOut = true;
        const text = this.deps.error(new AssistantError("assistant_tool_timeout"));
        this.results.set(item.action.id, { value: { completed: value.value, error: text }, isError: true });
      } else this.results.set(item.action.id, { value: value.value, isError: value.isError === true });
      this.completeProgress(item, value.value);
    } catch (error) {
      if (error instanceof AssistantPartialAction) {
        const value = { completed: error.details, error: this.deps.error(error.cause) };
        this.results.set(item.action.id, { value, isError: true });
        if (isTimeout(error.cause)) this.timedOut = true;
      } else this.fail(item.action, error);
      // Let the microtask of a call that has just finished mark it settled.
      await Promise.resolve();
      if (running !== undefined && !settled) this.callbacks.settling?.(item, running, journal);
    } finally {
      this.running.delete(item.action.id);
      this.journalIds.push(...journal);
      this.reportProgress();
    }
  }

  // Batch progress: the files and bytes of the approved counting items.
  private readonly running = new Map<string, string>();

  private startBatch(approved: PreparedItem[]): void {
    const counted = approved.filter((item) => countingTools.has(item.action.name));
    if (counted.length === 0) return;
    const totals = planCounts(counted, new Set(this.decision.selected), this.decision.changeExtensions === true);
    this.batch = {
      total: counted.length,
      done: new Map(),
      shown: { filesTotal: totals.count, bytesTotal: totals.size, filesDone: 0, bytesDone: 0 },
    };
    this.reportProgress();
  }

  private completeProgress(item: PreparedItem, value: unknown): void {
    if (this.batch === null || !countingTools.has(item.action.name)) return;
    const selected = new Set(this.decision.selected);
    const extensions = this.decision.changeExtensions === true;
    const data = (value ?? {}) as { uploadedCount?: unknown; uploadedBytes?: unknown; renamed?: unknown; metadata?: unknown };
    let files: number;
    let bytes: number;
    if (typeof data.uploadedCount === "number") {
      files = data.uploadedCount;
      bytes = typeof data.uploadedBytes === "number" ? data.uploadedBytes : 0;
    } else if (Array.isArray(data.renamed) || Array.isArray(data.metadata)) {
      const rows = (data.renamed ?? data.metadata) as { error?: unknown; skipped?: unknown }[];
      files = rows.filter((row) => row.error === undefined && !row.skipped).length;
      const planned = planCounts([item], selected, extensions);
      bytes = planned.count === 0 ? 0 : Math.round((planned.size * files) / planned.count);
    } else {
      const planned = planCounts([item], selected, extensions);
      files = planned.count;
      bytes = planned.size;
    }
    this.batch.done.set(item.action.id, { files, bytes });
  }

  private reportProgress(): void {
    const batch = this.batch;
    if (batch === null || this.callbacks.progress === undefined) return;
    let files = 0;
    let bytes = 0;
    for (const done of batch.done.values()) {
      files += done.files;
      bytes += done.bytes;
    }
    for (const [id, operationId] of this.running) {
      if (batch.done.has(id)) continue;
      const snapshot = this.deps.transferProgress?.(operationId);
      files += snapshot?.filesDone ?? 0;
      bytes += snapshot?.bytesDone ?? 0;
    }
    const shown = batch.shown;
    shown.filesDone = Math.max(shown.filesDone, Math.min(files, shown.filesTotal));
    shown.bytesDone = Math.max(shown.bytesDone, Math.min(bytes, shown.bytesTotal));
    this.callbacks.progress(batch.done.size, batch.total, { ...shown });
  }

  private close(calls: ToolCall[], answer: Message, messages: Message[]): void {
    const blocks = calls.map((call) => {
      const outcome = this.results.get(call.id) ?? { value: this.deps.cancelled(), isError: true };
      const block = toolResult(call.id, outcome.value, outcome.isError);
      this.beforeFitting.set(call.id, block);
      return block;
    });
    const fitted = fitToolResults(blocks, this.deps.truncated());
    messages.push(answer, { role: "user", content: fitted } as Message);
    this.callbacks.changed();
    // A stop leaves what had not begun, except what the card's answer refused.
    const remaining = this.signal.aborted
      ? this.items
          .filter((item) => !this.started.has(item.action.id) && (!this.decided || isItemApproved(item, this.decision)))
          .map((item) => this.deps.remapRemaining?.(item.action) ?? item.action)
      : [];
    const results = this.items.map((item) => this.beforeFitting.get(item.action.id)!);
    this.callbacks.completed?.(this.items, results, [...this.journalIds], remaining);
  }
}
