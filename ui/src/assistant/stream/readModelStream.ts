// The reader of the model's streamed reply: server-sent events read strictly,
// in order, within a size limit, into the assistant message's blocks and the
// tool calls to run.
// Touches: pure logic (a fetch response it is given).
import { AssistantError } from "../errors";
import { carriesCacheControl, usageEventSchema, type ContentBlock } from "../contract/messages";
import type { ToolCall } from "../contract/tools";

export const maxStreamBytes = 2_097_152;
const maxBlocks = 532;
const maxToolCalls = 500;
const defaultRetryMs = 30_000;
const maxRetryMs = 86_400_000;
const blockTypes = new Set(["text", "thinking", "redacted_thinking", "tool_use", "fallback"]);

export interface StreamResult {
  blocks: ContentBlock[];
  tools: ToolCall[];
  costMicroUsd: number;
  servedModel: string;
  stopReason: string | null;
  inputTokens?: number;
  outputTokens?: number;
}

// A research helper's token budget: `inputUpper` stands in for the input
// count until the service reports one.
export interface HelperTokenBudget {
  tokens: number;
  inputUpper: number;
}

type Json = Record<string, unknown>;

const fail = (code: string): never => {
  throw new AssistantError(code);
};

const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const safeCount = (value: unknown): number | undefined =>
  Number.isSafeInteger(value) && (value as number) >= 0 ? (value as number) : undefined;

// When a rate-limited caller may try again, from the "Retry-After" header:
// seconds or a date, kept within a day; anything unusable means 30 seconds.
export function retryAtFrom(header: string | null, now: number): number {
  if (header === null) return now + defaultRetryMs;
  const text = header.trim();
  let at: number;
  if (/^-?\d+(\.\d+)?$/.test(text)) at = now + Math.max(0, Number(text)) * 1_000;
  else at = Date.parse(text);
  if (!Number.isFinite(at)) return now + defaultRetryMs;
  return Math.min(Math.max(at, now), now + maxRetryMs);
}

async function refusal(response: Response, signal: AbortSignal | null): Promise<AssistantError> {
  let code = "ai_unavailable";
  try {
    const body: unknown = JSON.parse(await response.text());
    if (isObject(body) && typeof body.error === "string") code = body.error;
  } catch (error) {
    if (signal?.aborted) throw error;
  }
  const retryAt = response.status === 429 ? retryAtFrom(response.headers.get("Retry-After"), Date.now()) : 0;
  return new AssistantError(code, retryAt, response.status);
}

interface ServerEvent {
  name: string;
  data: Json;
}

// Reads one event's lines by position: this runs for every event of a reply
// that may hold ten thousand of them, so no line array or regex is built.
function parseEvent(text: string): ServerEvent | null {
  let name = "";
  let named = false;
  let data: string | null = null;
  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    if (text.startsWith("data:", start)) {
      let from = start + 5;
      while (from < end && text.charCodeAt(from) === 32) from += 1;
      const piece = text.slice(from, end);
      data = data === null ? piece : `${data}\n${piece}`;
    } else if (!named && text.startsWith("event:", start)) {
      name = text.slice(start + 6, end).trim();
      named = true;
    }
    start = end + 1;
  }
  if (data === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return fail("invalid_response");
  }
  if (!isObject(value)) fail("invalid_response");
  return { name, data: value as Json };
}

// A copy without any "cache_control" key: prompt caching is the service's
// business, and a request that carries one is refused.
function withoutCacheControl(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(withoutCacheControl);
  if (!isObject(value)) return value;
  const copy: Json = {};
  for (const [key, inner] of Object.entries(value)) if (key !== "cache_control") copy[key] = withoutCacheControl(inner);
  return copy;
}

// A block as kept: a text block always carries its text, and nothing in a
// block asks for prompt caching. A tool call's input is kept apart (see
// ReplyState.settleInput).
function receivedBlock(block: ContentBlock): ContentBlock {
  if (block.type === "tool_use") {
    const { input, ...rest } = block;
    return { ...(withoutCacheControl(rest) as ContentBlock), input };
  }
  const copy = withoutCacheControl(block) as ContentBlock;
  if (copy.type === "text" && copy.text === undefined) copy.text = "";
  if (copy.type === "text" && typeof copy.text !== "string") fail("invalid_response");
  return copy;
}

function appendTo(block: ContentBlock, key: string, value: unknown): void {
  if (typeof value !== "string") fail("invalid_response");
  block[key] = (typeof block[key] === "string" ? block[key] : "") + (value as string);
}

// The reply's state as its events arrive.
class ReplyState {
  readonly blocks: ContentBlock[] = [];
  private readonly pendingJson = new Map<ContentBlock, string>();
  // Tool calls whose input was refused on receipt: each is kept with {} as
  // its input and answered as an invalid call.
  private readonly refusedInputs = new Set<ContentBlock>();
  private open: number | null = null;
  private started = false;
  private stopped = false;
  private usage: { costMicroUsd: number; servedModel: string } | null = null;
  private stopReason: string | null = null;
  // The text of the text blocks after the last fallback, kept as it grows.
  private textSoFar = "";
  private inputTokens: number | undefined;
  private outputTokens: number | undefined;

  constructor(
    private readonly onText: (text: string) => void,
    private readonly budget: HelperTokenBudget | undefined,
    private readonly onToolCount: ((count: number) => void) | undefined,
  ) {}

  apply({ name, data }: ServerEvent): void {
    switch (name) {
      case "error":
        throw new AssistantError(
          typeof data.error === "string" ? data.error : "ai_unavailable",
          data.error === "ai_rate_limited" ? Date.now() + defaultRetryMs : 0,
        );
      case "message_start":
        return this.start(data);
      case "content_block_start":
        return this.startBlock(data);
      case "content_block_delta":
        return this.delta(data);
      case "content_block_stop":
        return this.stopBlock(data);
      case "message_delta":
        return this.messageDelta(data);
      case "message_stop":
        if (!this.started || this.stopped || this.open !== null) fail("invalid_response");
        this.stopped = true;
        return;
      case "velun_usage":
        return this.serviceUsage(data);
    }
  }

  private start(data: Json): void {
    if (this.started || this.stopped) fail("invalid_response");
    this.started = true;
    const usage = isObject(data.message) && isObject(data.message.usage) ? data.message.usage : null;
    if (usage !== null && safeCount(usage.input_tokens) !== undefined) {
      this.inputTokens =
        safeCount(usage.input_tokens)! +
        (safeCount(usage.cache_creation_input_tokens) ?? 0) +
        (safeCount(usage.cache_read_input_tokens) ?? 0);
    }
    this.checkBudget();
  }

  private startBlock(data: Json): void {
    const block = data.content_block;
    const index = data.index;
    if (!this.started || this.stopped || this.open !== null) fail("invalid_response");
    if (index !== this.blocks.length || index >= maxBlocks) fail("invalid_response");
    if (!isObject(block) || typeof block.type !== "string" || !blockTypes.has(block.type)) fail("invalid_response");
    const copy = receivedBlock(block as ContentBlock);
    this.blocks.push(copy);
    this.open = index as number;
    if (copy.type === "tool_use") this.pendingJson.set(copy, "");
    if (copy.type === "fallback") this.textSoFar = "";
    if (copy.type === "text" && typeof copy.text === "string") this.textSoFar += copy.text;
    const toolCount = this.currentBlocks().filter((one) => one.type === "tool_use").length;
    if (toolCount > maxToolCalls) fail("assistant_limit");
    this.onToolCount?.(toolCount);
    this.onText(this.textSoFar);
  }

  private delta(data: Json): void {
    if (this.stopped || this.open === null || data.index !== this.open) fail("invalid_response");
    const block = this.blocks[this.open!]!;
    const delta = isObject(data.delta) ? data.delta : {};
    if (delta.type === "input_json_delta" && block.type === "tool_use") {
      if (typeof delta.partial_json !== "string") fail("invalid_response");
      this.pendingJson.set(block, this.pendingJson.get(block)! + (delta.partial_json as string));
    } else if (delta.type === "text_delta" && block.type === "text") {
      return this.textDelta(data.index as number, delta.text);
    } else if (delta.type === "thinking_delta" && block.type === "thinking") appendTo(block, "thinking", delta.thinking);
    else if (delta.type === "signature_delta") appendTo(block, "signature", delta.signature);
    else fail("invalid_response");
    this.onText(this.textSoFar);
  }

  // A text delta for the block at index: the common event of a long reply,
  // also reached without an event object (see readTextDelta).
  textDelta(index: number, text: unknown): void {
    if (this.stopped || this.open === null || index !== this.open) fail("invalid_response");
    const block = this.blocks[this.open!]!;
    if (block.type !== "text") fail("invalid_response");
    appendTo(block, "text", text);
    this.textSoFar += text as string;
    this.onText(this.textSoFar);
  }

  private stopBlock(data: Json): void {
    if (this.stopped || this.open === null || data.index !== this.open) fail("invalid_response");
    const block = this.blocks[this.open!]!;
    this.open = null;
    const pending = this.pendingJson.get(block);
    if (pending === undefined) return;
    this.pendingJson.delete(block);
    // A call without arguments may stream no JSON at all: its starting input stands.
    if (pending === "") return this.settleInput(block, isObject(block.input) ? block.input : {});
    let input: unknown = null;
    try {
      input = JSON.parse(pending);
    } catch {
      // Unparseable input is refused below.
    }
    this.settleInput(block, input);
  }

  // An input that is not an object, or that asks for prompt caching, would
  // make every later request of the conversation invalid: the call keeps {}
  // and is refused.
  private settleInput(block: ContentBlock, input: unknown): void {
    if (isObject(input) && !carriesCacheControl(input)) {
      block.input = input;
      return;
    }
    block.input = {};
    this.refusedInputs.add(block);
  }

  private messageDelta(data: Json): void {
    const delta = isObject(data.delta) ? data.delta : {};
    const reason = typeof delta.stop_reason === "string" ? delta.stop_reason : data.stop_reason;
    if (typeof reason === "string") this.stopReason = reason;
    const usage = isObject(data.usage) ? data.usage : isObject(delta.usage) ? delta.usage : null;
    if (usage !== null && safeCount(usage.output_tokens) !== undefined) {
      this.outputTokens = safeCount(usage.output_tokens);
      this.checkBudget();
    }
  }

  private serviceUsage(data: Json): void {
    if (!this.stopped || this.usage !== null) fail("invalid_response");
    const parsed = usageEventSchema.safeParse(data);
    if (!parsed.success) fail("invalid_response");
    this.usage = parsed.data!;
  }

  private checkBudget(): void {
    if (this.budget === undefined) return;
    const input = this.inputTokens ?? this.budget.inputUpper;
    if (input + (this.outputTokens ?? 0) > this.budget.tokens) fail("assistant_helper_tokens");
  }

  // The blocks after the last fallback block: what the model settled on.
  private currentBlocks(): ContentBlock[] {
    const fallback = this.blocks.findLastIndex((block) => block.type === "fallback");
    return this.blocks.slice(fallback + 1);
  }

  finish(): StreamResult {
    if (!this.started || !this.stopped || this.usage === null || this.blocks.length === 0) fail("ai_unavailable");
    if (this.stopReason === "max_tokens") fail("assistant_response_truncated");
    const tools: ToolCall[] = [];
    const ids = new Set<string>();
    for (const block of this.currentBlocks().filter((one) => one.type === "tool_use")) {
      if (typeof block.id !== "string" || typeof block.name !== "string" || ids.has(block.id)) {
        fail("invalid_response");
      }
      ids.add(block.id as string);
      const input = this.refusedInputs.has(block) ? null : block.input;
      tools.push({ id: block.id as string, name: block.name as string, input: input as ToolCall["input"] });
    }
    if (tools.length > 0 && this.stopReason !== "tool_use") fail("invalid_response");
    return {
      blocks: this.blocks,
      tools,
      costMicroUsd: this.usage!.costMicroUsd,
      servedModel: this.usage!.servedModel,
      stopReason: this.stopReason,
      ...(this.inputTokens !== undefined ? { inputTokens: this.inputTokens } : {}),
      ...(this.outputTokens !== undefined ? { outputTokens: this.outputTokens } : {}),
    };
  }
}

// Cuts decoded text into events at blank lines and hands each to `take` by
// its place in the text, so that no event is copied out unless it must be
// parsed; CRLF counts as LF, also when the pair is split between two chunks.
class EventSplitter {
  // The text of an unfinished event, kept in pieces: joined only once an
  // event is complete, so a large event costs no repeated copying.
  private pieces: string[] = [];
  private lastCharacter = "";
  private heldReturn = false;

  constructor(private readonly take: (source: string, start: number, end: number) => void) {}

  push(text: string, final = false): void {
    let incoming = (this.heldReturn ? "\r" : "") + text;
    this.heldReturn = !final && incoming.endsWith("\r");
    if (this.heldReturn) incoming = incoming.slice(0, -1);
    if (incoming.includes("\r")) incoming = incoming.replace(/\r\n/g, "\n");
    const completes = incoming.includes("\n\n") || (this.lastCharacter === "\n" && incoming.startsWith("\n"));
    if (!completes && !final) {
      if (incoming !== "") {
        this.pieces.push(incoming);
        this.lastCharacter = incoming.at(-1)!;
      }
      return;
    }
    const source = this.pieces.length === 0 ? incoming : this.pieces.join("") + incoming;
    let start = 0;
    for (let at = source.indexOf("\n\n"); at >= 0; at = source.indexOf("\n\n", start)) {
      this.take(source, start, at);
      start = at + 2;
    }
    const rest = start === 0 ? source : source.slice(start);
    if (final) {
      if (rest.trim() !== "") this.take(rest, 0, rest.length);
      this.pieces = [];
      this.lastCharacter = "";
      return;
    }
    this.pieces = rest === "" ? [] : [rest];
    this.lastCharacter = rest.at(-1) ?? "";
  }
}

// A text delta in the service's compact form is read by position: its event
// line, its one data line and the JSON exactly as the service writes it,
// with a text free of quotes, backslashes and control characters. That gives
// what parsing would; any other form (white space, escapes, other keys or
// order, more lines) is parsed.
const compactTextDelta =
  // eslint-disable-next-line no-control-regex -- raw control characters are what JSON strings may not hold
  /event: content_block_delta\ndata: \{"type":"content_block_delta","index":(0|[1-9]\d{0,14}),"delta":\{"type":"text_delta","text":"([^"\\\x00-\x1f]*)"\}\}(?=\n\n|$)/y;

function readTextDelta(source: string, start: number, end: number, state: ReplyState): boolean {
  compactTextDelta.lastIndex = start;
  const match = compactTextDelta.exec(source);
  if (match === null || compactTextDelta.lastIndex !== end) return false;
  state.textDelta(Number(match[1]), match[2]);
  return true;
}

export async function readModelStream(
  response: Response,
  signal: AbortSignal | null,
  onText: (text: string) => void,
  budget?: HelperTokenBudget,
  onToolCount?: (count: number) => void,
): Promise<StreamResult> {
  if (!response.ok) throw await refusal(response, signal);
  const type = response.headers.get("Content-Type") ?? "";
  if (!type.includes("text/event-stream") || response.body === null) fail("invalid_response");
  const reader = response.body!.getReader();
  const cancel = () => void reader.cancel(signal?.reason).catch(() => undefined);
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    const state = new ReplyState(onText, budget, onToolCount);
    const decoder = new TextDecoder("utf-8");
    const splitter = new EventSplitter((source, start, end) => {
      if (readTextDelta(source, start, end, state)) return;
      const event = parseEvent(source.slice(start, end));
      if (event !== null) state.apply(event);
    });
    let bytes = 0;
    for (;;) {
      signal?.throwIfAborted();
      const { done, value } = await reader.read();
      signal?.throwIfAborted();
      if (done) break;
      bytes += value.byteLength;
      if (bytes > maxStreamBytes) fail("assistant_limit");
      splitter.push(decoder.decode(value, { stream: true }));
    }
    splitter.push(decoder.decode(), true);
    return state.finish();
  } finally {
    signal?.removeEventListener("abort", cancel);
    await reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
}
