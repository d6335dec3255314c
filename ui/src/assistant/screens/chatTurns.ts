// The conversation as the chat shows it: turns that start at each request
// the user typed, with the run's activity, the receipts of the plans it
// executed and its answers; answers that only restate a receipt are hidden
// behind it.
// Touches: pure logic.
import type { ContentBlock, Message } from "../contract/messages";
import type { ExecutedPlanRecord } from "../controller/types";
import { resultValue, type ToolResultBlock } from "../loop/results";
import type { Activity } from "../storage";

export interface ChatAnswer {
  index: number;
  text: string;
  hidden: boolean;
}

export interface ChatTurn {
  // Index of the message that started the turn.
  start: number;
  // Index one past the turn's last message.
  end: number;
  userText: string;
  answers: ChatAnswer[];
  activities: Activity[];
  plans: ExecutedPlanRecord[];
  // The text each successful read_local_text of the turn sent, by call id.
  excerpts: Map<string, string>;
}

export interface ChatLayout {
  turns: ChatTurn[];
  // Executed plans whose tool calls are in no turn.
  loosePlans: ExecutedPlanRecord[];
}

// Tools whose successful results a receipt fully reports.
const actionTools = new Set([
  "create_folder",
  "move_local",
  "rename_local",
  "upload",
  "download",
  "move_cloud",
  "rename_cloud",
  "trash_local",
  "trash_cloud",
  "set_description",
  "set_descriptions",
  "set_finder_tags",
  "upload_version",
  "download_version",
  "restore_version",
  "undo_changes",
]);

const excerptChars = 4_000;

const blocksOf = (message: Message | undefined): ContentBlock[] =>
  message === undefined || typeof message.content === "string" ? [] : (message.content as ContentBlock[]);

// The text the user typed: the message's text, or its first text block (a
// second one carries the file context).
export function typedText(message: Message): string {
  if (typeof message.content === "string") return message.content;
  const first = blocksOf(message)[0];
  return first?.type === "text" ? String(first.text ?? "") : "";
}

// An assistant message's text blocks joined, or null when it has none.
function answerText(message: Message): string | null {
  if (typeof message.content === "string") return message.content;
  const texts = blocksOf(message).filter((block) => block.type === "text");
  return texts.length === 0 ? null : texts.map((block) => String(block.text ?? "")).join("");
}

const toolUses = (message: Message | undefined) => blocksOf(message).filter((block) => block.type === "tool_use");
const toolResults = (message: Message | undefined) =>
  blocksOf(message).filter((block): block is ContentBlock & ToolResultBlock => block.type === "tool_result");

const startsTurn = (message: Message, index: number) => index === 0 || (message.role === "user" && typedText(message) !== "");

// Call ids whose result a kept (not cancelled, not replaced) executed plan
// records as a success.
function receiptedCalls(plans: readonly ExecutedPlanRecord[]): Set<string> {
  const ids = new Set<string>();
  for (const plan of plans) {
    if (plan.cancelled === true || plan.replaced === true) continue;
    for (const result of plan.results) if (result.is_error !== true) ids.add(result.tool_use_id);
  }
  return ids;
}

// Whether the round before `index` (a reply of tool calls, then their
// results) only ran actions that all succeeded and have a receipt.
function followsReceiptedRound(messages: readonly Message[], index: number, receipted: ReadonlySet<string>): boolean {
  const results = toolResults(messages[index - 1]);
  const calls = toolUses(messages[index - 2]);
  if (results.length === 0 || calls.length === 0 || messages[index - 2]?.role !== "assistant") return false;
  const outcome = new Map(results.map((result) => [result.tool_use_id, result]));
  return calls.every((call) => {
    const result = outcome.get(String(call.id));
    return actionTools.has(String(call.name)) && result !== undefined && result.is_error !== true && receipted.has(String(call.id));
  });
}

function isHiddenAnswer(messages: readonly Message[], index: number, text: string, receipted: ReadonlySet<string>): boolean {
  if (text.includes("?") || toolUses(messages[index]).length > 0) return false;
  return followsReceiptedRound(messages, index, receipted);
}

function excerptsOf(messages: readonly Message[], start: number, end: number): Map<string, string> {
  const excerpts = new Map<string, string>();
  for (let index = start; index < end; index += 1) {
    const message = messages[index]!;
    if (message.role !== "assistant") continue;
    const reads = toolUses(message).filter((call) => call.name === "read_local_text");
    if (reads.length === 0) continue;
    const results = new Map(toolResults(messages[index + 1]).map((result) => [result.tool_use_id, result]));
    for (const call of reads) {
      const result = results.get(String(call.id));
      if (result === undefined || result.is_error === true) continue;
      const value = resultValue(result) as { text?: unknown } | undefined;
      if (typeof value?.text === "string") excerpts.set(String(call.id), value.text.slice(0, excerptChars));
    }
  }
  return excerpts;
}

function callIdsOf(messages: readonly Message[], turn: ChatTurn): Set<string> {
  const ids = new Set<string>();
  for (let index = turn.start; index < turn.end; index += 1) for (const call of toolUses(messages[index])) ids.add(String(call.id));
  return ids;
}

export interface ChatLayoutInput {
  messages: readonly Message[];
  activities: readonly Activity[];
  plans: readonly ExecutedPlanRecord[];
  // Excerpts come only from the conversation open in this session.
  live: boolean;
}

export function chatLayout({ messages, activities, plans, live }: ChatLayoutInput): ChatLayout {
  const receipted = receiptedCalls(plans);
  const turns: ChatTurn[] = [];
  messages.forEach((message, index) => {
    if (startsTurn(message, index)) {
      const last = turns[turns.length - 1];
      if (last !== undefined) last.end = index;
      turns.push({ start: index, end: messages.length, userText: typedText(message), answers: [], activities: [], plans: [], excerpts: new Map() });
    }
    const text = message.role === "assistant" ? answerText(message) : null;
    if (text !== null && text !== "") {
      turns[turns.length - 1]!.answers.push({ index, text, hidden: isHiddenAnswer(messages, index, text, receipted) });
    }
  });
  if (live) for (const turn of turns) turn.excerpts = excerptsOf(messages, turn.start, turn.end);
  for (const activity of activities) {
    const turn = turns.find((one) => one.start === activity.answerIndex) ?? turns[turns.length - 1];
    turn?.activities.push(activity);
  }
  const loosePlans: ExecutedPlanRecord[] = [];
  const calls = turns.map((turn) => callIdsOf(messages, turn));
  let from = 0;
  for (const plan of plans) {
    const ids = plan.items.map((item) => item.action.id);
    const at = calls.findIndex((set, index) => index >= from && ids.some((id) => set.has(id)));
    if (at < 0) {
      loosePlans.push(plan);
      continue;
    }
    turns[at]!.plans.push(plan);
    from = at;
  }
  return { turns, loosePlans };
}

// The turn read content from files: all its reads finished, at least one
// in a supported format. The count is of the supported ones.
export function contentReadCount(activities: readonly Activity[]): number {
  const reads = activities.filter((entry) => entry.name === "read_local_text");
  if (reads.length === 0 || reads.some((entry) => entry.duration === undefined)) return 0;
  return reads.filter((entry) => entry.content !== undefined && entry.content.kind !== "unsupported").length;
}
