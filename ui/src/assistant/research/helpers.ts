// Research helpers: up to four read-only tool loops that search in parallel
// for the main assistant, each within its rounds, time and tokens, all within
// one cost cap per run. Their findings go back as untrusted data.
// Touches: pure logic (the model stream and reads it is given).
import { catalogue } from "../../i18n";
import { ConcurrencyLimiter } from "../../transfers/limiter";
import type { Message } from "../contract/messages";
import { estimateHelperRequest } from "../contract/prompt";
import type { ToolCall } from "../contract/tools";
import { AssistantError } from "../errors";
import { ToolLoop } from "../loop/toolLoop";
import type { HelperTokenBudget, StreamResult } from "../stream/readModelStream";

export const helperLimits = {
  parallel: 4,
  rounds: 12,
  milliseconds: 90_000,
  tokens: 96_000,
  costMicroUsd: 500_000,
} as const;

export type HelperLimits = { [Key in keyof typeof helperLimits]: number };

const estimatedOutputTokens = 16_000;
const maxSummary = 6_000;
const maxReferences = 500;
const helperReadTools = ["list_local", "find_local", "stat_local", "search_cloud"];

// The cost cap shared by every helper of one main run.
export class HelperBudget {
  spent = 0;
  reserved = 0;

  constructor(readonly cap: number = helperLimits.costMicroUsd) {}

  // Holds the estimate; the returned settle (effective once) turns it into
  // the actual cost, or into the estimate itself when none is known.
  reserve(estimate: number): (actual?: number) => void {
    if (this.spent + this.reserved + estimate > this.cap) throw new AssistantError("assistant_helper_cost");
    this.reserved += estimate;
    let settled = false;
    return (actual?: number) => {
      if (settled) return;
      settled = true;
      this.reserved -= estimate;
      this.spent += actual ?? estimate;
    };
  }
}

export interface HelperReference {
  name: string;
  path?: string;
  id?: string;
  kind: "file" | "folder" | "bundle";
}

export type HelperStatus = "queued" | "working" | "done" | "error" | "stopped";

export interface HelperRecord {
  id: string;
  runId: string;
  answerIndex: number;
  title: string;
  status: HelperStatus;
  step: string;
  startedAt: number;
  finishedAt?: number;
  summary: string;
  references: HelperReference[];
  count: number;
  costMicroUsd: number;
  reservedMicroUsd: number;
  tokens: number;
  error?: string;
  truncated: boolean;
}

export interface HelperTask {
  title: string;
  instructions: string;
  roots?: string[];
}

export type ReadFunction = (call: ToolCall, signal: AbortSignal) => Promise<unknown>;

export interface RunHelpersOptions {
  tasks: readonly HelperTask[];
  roots: readonly string[];
  signal: AbortSignal;
  budget: HelperBudget;
  answerIndex: number;
  changed(records: HelperRecord[]): void;
  reader(roots: string[]): ReadFunction;
  stream(messages: Message[], signal: AbortSignal, budget: HelperTokenBudget): Promise<StreamResult>;
  error(error: unknown): string;
  limits?: HelperLimits;
  // The controller's session cost grows by every helper request's cost.
  cost?(microUsd: number): void;
  // How a path is shown in the helper's step (the home folder as "~").
  folderLabel?(path: string): string;
  now?(): number;
  newId?(): string;
}

const normalised = (path: string) => {
  const folded = path.normalize("NFC").toLowerCase();
  return folded.length > 1 && folded.endsWith("/") ? folded.slice(0, -1) : folded;
};

// An absolute path without "." or ".." that is a root or lies below one.
export function isInsideRoots(path: string, roots: readonly string[]): boolean {
  if (!path.startsWith("/") || path.split("/").some((segment) => segment === "." || segment === "..")) return false;
  const wanted = normalised(path);
  return roots.some((root) => {
    const base = normalised(root);
    return wanted === base || wanted.startsWith(base === "/" ? "/" : `${base}/`);
  });
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

// The items a read found, as references.
export function referencesOf(value: unknown): HelperReference[] {
  const entries = Array.isArray(value)
    ? value
    : isObject(value) && Array.isArray(value.items)
      ? value.items
      : [value];
  return entries.flatMap((raw): HelperReference[] => {
    let entry = raw;
    let folder = false;
    if (isObject(entry) && entry.type === "file" && isObject(entry.file)) entry = { ...entry.file, path: entry.path };
    else if (isObject(entry) && entry.type === "folder" && isObject(entry.folder)) {
      entry = { ...entry.folder, path: entry.path };
      folder = true;
    }
    if (!isObject(entry)) return [];
    const name = text(entry.name);
    const path = text(entry.path);
    const id = text(entry.id);
    if (name === undefined || (path === undefined && id === undefined)) return [];
    const own = entry.kind === "file" || entry.kind === "folder" || entry.kind === "bundle" ? entry.kind : undefined;
    return [{ name, ...(path !== undefined ? { path } : {}), ...(id !== undefined ? { id } : {}), kind: own ?? (folder ? "folder" : "file") }];
  });
}

const referenceKey = (reference: HelperReference) => reference.path ?? reference.id ?? reference.name;

class Helper {
  private readonly all = new Map<string, HelperReference>();
  private readonly controller = new AbortController();
  private used = { tokens: 0 };

  constructor(
    readonly record: HelperRecord,
    private readonly task: HelperTask,
    private readonly options: RunHelpersOptions,
    private readonly localReads: ConcurrencyLimiter,
    private readonly report: () => void,
  ) {}

  private get limits(): HelperLimits {
    return this.options.limits ?? helperLimits;
  }

  async run(): Promise<void> {
    const { signal } = this.options;
    const stopWith = (reason: unknown) => this.controller.abort(reason);
    if (signal.aborted) stopWith(signal.reason);
    const onRunAbort = () => stopWith(signal.reason);
    signal.addEventListener("abort", onRunAbort, { once: true });
    const timer = setTimeout(() => stopWith(new AssistantError("assistant_helper_timeout")), this.limits.milliseconds);
    try {
      const roots = this.rootsOf();
      this.update({ status: "working" });
      const messages: Message[] = [{ role: "user", content: this.firstMessage(roots) } as Message];
      await this.loop(roots).run(messages, this.controller.signal, { changed: () => {}, text: () => {}, usage: () => {} });
      this.update({ status: "done", summary: lastAnswer(messages).slice(0, maxSummary) });
    } catch (error) {
      const reason = this.controller.signal.aborted ? this.controller.signal.reason : error;
      this.update({ status: signal.aborted ? "stopped" : "error", error: this.options.error(reason ?? error) });
    } finally {
      clearTimeout(timer);
      signal.removeEventListener("abort", onRunAbort);
      this.controller.abort(new AssistantError("assistant_stopped"));
      this.update({ finishedAt: this.options.now?.() ?? Date.now() });
    }
  }

  private rootsOf(): string[] {
    const own = this.task.roots ?? [];
    const roots = own.length > 0 ? own : [...this.options.roots];
    if (roots.some((root) => !isInsideRoots(root, this.options.roots))) throw new AssistantError("assistant_path_denied");
    return roots;
  }

  private firstMessage(roots: string[]): string {
    return JSON.stringify({
      appContext: { helper: true, grantedLocalRoots: roots, readOnlyTools: helperReadTools },
      task: { title: this.task.title, instructions: this.task.instructions },
    });
  }

  private update(change: Partial<HelperRecord>): void {
    Object.assign(this.record, change);
    this.report();
  }

  private loop(roots: string[]): ToolLoop {
    const readOnly = () => Promise.reject(new AssistantError("assistant_helper_read_only"));
    const read = this.options.reader(roots);
    return new ToolLoop({
      policy: { readOnly: true, maxRounds: this.limits.rounds },
      stream: (messages, signal) => this.request(messages, signal),
      read: (call, signal) => this.read(call, signal, roots, read),
      prepare: readOnly,
      approve: readOnly,
      execute: readOnly,
      question: readOnly,
      requestAccess: readOnly,
      spawn: readOnly,
      selectToolGroup: () => {},
      error: this.options.error,
      truncated: () => catalogue().assistant.truncated,
      skipped: () => catalogue().assistant.skipped,
      cancelled: () => catalogue().assistant.cancelled,
    });
  }

  // One model request, within the helper's tokens and the run's cost cap.
  private async request(messages: Message[], signal: AbortSignal): Promise<StreamResult> {
    const estimate = estimateHelperRequest(messages);
    if (this.used.tokens + estimate.tokens > this.limits.tokens) throw new AssistantError("assistant_helper_tokens");
    const settle = this.options.budget.reserve(estimate.costMicroUsd);
    this.update({ reservedMicroUsd: this.record.reservedMicroUsd + estimate.costMicroUsd });
    let reply: StreamResult;
    try {
      reply = await this.options.stream(messages, signal, {
        tokens: this.limits.tokens - this.used.tokens,
        inputUpper: estimate.inputBytes,
      });
    } catch (error) {
      this.settled(settle, estimate.costMicroUsd, estimate.costMicroUsd);
      throw error;
    }
    this.settled(settle, estimate.costMicroUsd, reply.costMicroUsd);
    this.used.tokens += (reply.inputTokens ?? estimate.inputBytes) + (reply.outputTokens ?? estimatedOutputTokens);
    this.update({ tokens: this.used.tokens });
    const budget = this.options.budget;
    if (budget.spent + budget.reserved > budget.cap) throw new AssistantError("assistant_helper_cost");
    return reply;
  }

  private settled(settle: (actual?: number) => void, estimate: number, cost: number): void {
    settle(cost);
    this.options.cost?.(cost);
    this.update({ costMicroUsd: this.record.costMicroUsd + cost, reservedMicroUsd: this.record.reservedMicroUsd - estimate });
  }

  private async read(call: ToolCall, signal: AbortSignal, roots: string[], read: ReadFunction): Promise<unknown> {
    const cloud = call.name === "search_cloud";
    const path = String(cloud ? call.input.query : call.input.path);
    if (!cloud && !isInsideRoots(path, roots)) throw new AssistantError("assistant_path_denied");
    const texts = catalogue().assistant;
    const step = `${cloud ? texts.searchingCloud : texts.listing} ${cloud ? path : (this.options.folderLabel?.(path) ?? path)}`;
    this.update({ step });
    const value = cloud ? await read(call, signal) : await this.localReads.run(() => read(call, signal));
    const found = referencesOf(value);
    for (const reference of found) if (!this.all.has(referenceKey(reference))) this.all.set(referenceKey(reference), reference);
    const limited = isObject(value) && value.limited === true;
    this.update({
      step: `${step} (${texts.itemCount(found.length)})`,
      references: [...this.all.values()].slice(0, maxReferences),
      count: this.all.size,
      truncated: this.record.truncated || limited || this.all.size > maxReferences,
    });
    return value;
  }
}

function lastAnswer(messages: readonly Message[]): string {
  for (let index = messages.length - 1; index >= 0; index--) {
    const message = messages[index]!;
    if (message.role !== "assistant") continue;
    if (typeof message.content === "string") return message.content;
    return (message.content as { type: string; text?: string }[])
      .filter((block) => block.type === "text")
      .map((block) => block.text ?? "")
      .join("");
  }
  return "";
}

export async function runHelpers(options: RunHelpersOptions) {
  const limits = options.limits ?? helperLimits;
  if (options.tasks.length === 0 || options.tasks.length > limits.parallel) throw new AssistantError("assistant_limit");
  const runId = options.newId?.() ?? crypto.randomUUID();
  const startedAt = options.now?.() ?? Date.now();
  const records: HelperRecord[] = options.tasks.map((task) => ({
    id: options.newId?.() ?? crypto.randomUUID(),
    runId,
    answerIndex: options.answerIndex,
    title: task.title,
    status: "queued",
    step: "",
    startedAt,
    summary: "",
    references: [],
    count: 0,
    costMicroUsd: 0,
    reservedMicroUsd: 0,
    tokens: 0,
    truncated: false,
  }));
  const report = () => options.changed(records.map((record) => ({ ...record, references: [...record.references] })));
  report();
  const localReads = new ConcurrencyLimiter(1);
  await Promise.all(records.map((record, index) => new Helper(record, options.tasks[index]!, options, localReads, report).run()));
  return {
    helpers: records.map(({ title, status, summary, references, count, truncated, error }) => ({
      title,
      status,
      summary,
      references,
      count,
      truncated,
      ...(error !== undefined ? { error } : {}),
    })),
    costMicroUsd: options.budget.spent,
    costCapMicroUsd: options.budget.cap,
  };
}
