// What never persists and what a withdrawn consent takes back: document
// text, search snippets, share passwords and the model's thinking.
// Touches: pure logic.
import type { ContentBlock, Message } from "../contract/messages";
import { resultValue, toolResult, type ToolResultBlock } from "../loop/results";

// "storage": everything written to local storage and every loaded
// conversation. "consent": live conversations when content consent is
// withdrawn (search results and thinking stay).
export type RedactionMode = "storage" | "consent";

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

// The reduced form of a document read: its name, kind and length only.
function readSummary(value: unknown): Json {
  if (isObject(value) && typeof value.kind === "string" && typeof value.chars === "number") {
    return { ...(typeof value.name === "string" ? { name: value.name } : {}), kind: value.kind, chars: value.chars };
  }
  return { kind: "unavailable", chars: 0 };
}

function searchHits(value: unknown): unknown[] | null {
  if (Array.isArray(value)) return value;
  if (!isObject(value)) return null;
  for (const key of ["items", "results", "hits"]) if (Array.isArray(value[key])) return value[key] as unknown[];
  return null;
}

// A hit as the runtime gives it: {type, file | folder: {id, name}, path,
// snippet} for a standard item, {id, name, kind} for any other.
function hitReference(hit: Json): { id: unknown; name: unknown } {
  const item = hit.type === "file" ? hit.file : hit.type === "folder" ? hit.folder : hit;
  return isObject(item) ? { id: item.id, name: item.name } : { id: undefined, name: undefined };
}

// Search hits without their snippets: to be searched again before use. A
// result in another form (one cut to fit its round) keeps no hits at all.
function searchSummary(value: unknown): Json {
  const hits = searchHits(value) ?? [];
  const items = hits.filter(isObject).map(hitReference);
  return { items, count: hits.length, refetchRequired: true };
}

// Redacts one result block of a call; null keeps it as it is.
export function redactResult(block: ToolResultBlock, toolName: string | undefined, mode: RedactionMode): ToolResultBlock | null {
  const isError = block.is_error === true;
  if (toolName === "read_local_text") {
    if (mode === "consent" && isError) return null;
    return toolResult(block.tool_use_id, readSummary(resultValue(block)), isError);
  }
  if (toolName === "search_cloud" && mode === "storage" && !isError) {
    return toolResult(block.tool_use_id, searchSummary(resultValue(block)), false);
  }
  return null;
}

export function redactAction(name: string, input: unknown): unknown {
  if (name === "read_local_text") return { path: "" };
  if (name === "create_share" && isObject(input)) return { ...input, password: null };
  return input;
}

export interface CallRecord {
  name: string;
  input: unknown;
}

// For each message, the calls its tool results answer: those of the
// assistant message just before it, by id. Ids are unique only within one
// reply, so a result is never paired with a call of another round.
export function answeredCalls(messages: readonly Message[]): Map<string, CallRecord>[] {
  const none = new Map<string, CallRecord>();
  return messages.map((_message, index) => {
    const before = messages[index - 1];
    if (before?.role !== "assistant" || !Array.isArray(before.content)) return none;
    const calls = new Map<string, CallRecord>();
    for (const block of before.content as ContentBlock[]) {
      if (block.type === "tool_use" && typeof block.id === "string" && typeof block.name === "string") {
        calls.set(block.id, { name: block.name, input: block.input });
      }
    }
    return calls;
  });
}

function redactAssistant(blocks: ContentBlock[], mode: RedactionMode): ContentBlock[] {
  return blocks
    .filter((block) => mode !== "storage" || (block.type !== "thinking" && block.type !== "redacted_thinking"))
    .map((block) => {
      if (block.type !== "tool_use" || typeof block.name !== "string") return block;
      const input = redactAction(block.name, block.input);
      return input === block.input ? block : { ...block, input };
    });
}

const sameBlocks = (after: ContentBlock[], before: ContentBlock[]) =>
  after.length === before.length && after.every((block, index) => block === before[index]);

export function redactMessages(messages: readonly Message[], mode: RedactionMode): Message[] {
  const answered = answeredCalls(messages);
  const redacted: Message[] = [];
  for (const [index, message] of messages.entries()) {
    if (!Array.isArray(message.content)) {
      redacted.push(message);
      continue;
    }
    const blocks = message.content as ContentBlock[];
    if (message.role === "assistant") {
      const kept = redactAssistant(blocks, mode);
      if (kept.length > 0) redacted.push(sameBlocks(kept, blocks) ? message : ({ ...message, content: kept } as Message));
      continue;
    }
    const content = blocks.map((block) => {
      if (block.type !== "tool_result") return block;
      const result = block as unknown as ToolResultBlock;
      return (redactResult(result, answered[index]!.get(result.tool_use_id)?.name, mode) ?? block) as ContentBlock;
    });
    redacted.push(sameBlocks(content, blocks) ? message : ({ ...message, content } as Message));
  }
  return redacted;
}
