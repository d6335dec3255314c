// One run of a conversation as the controller keeps it: a loop of model
// rounds, or a single undo.
// Touches: pure logic.
import type { ContentBlock, Message } from "../contract/messages";
import type { ToolCall, ToolGroup } from "../contract/tools";
import type { NoticePrivacy } from "../notifications/privacy";
import type { ToolRuntime } from "../tools/runtime";
import type { ExecutedPlanRecord } from "./types";

export interface RunRecord {
  kind: "loop" | "undo";
  conversationId: string;
  activityId: string;
  abort: AbortController;
  pending: ToolCall[];
  toolTurn: boolean;
  stopMarker?: Message;
  stopBoundary?: number;
  synced: number;
  registered: Promise<void> | null;
  activated: boolean;
  privacy: NoticePrivacy;
  plans: ExecutedPlanRecord[];
  replaced: boolean;
  notifiedError: boolean;
  consentRevision: number;
  group: ToolGroup;
  taskTitle: string;
  turnItems: Set<string>;
  wholeListing: { path: string; files: string[] } | null;
  listedWhole: Set<string>;
  loopMessages: Message[];
  // The blocks of the newest reply: the loop stores them as the reply's message.
  replyBlocks: ContentBlock[];
  runtime: ToolRuntime;
  done: Promise<void>;
}

// A new run: what it starts with; everything else starts empty. The runtime
// is forked for the run right after.
export function newRunRecord(
  start: Pick<
    RunRecord,
    "kind" | "conversationId" | "activityId" | "abort" | "pending" | "synced" | "privacy" | "consentRevision" | "group" | "taskTitle" | "loopMessages" | "done"
  >,
): RunRecord {
  return {
    ...start,
    toolTurn: false,
    registered: null,
    activated: false,
    plans: [],
    replaced: false,
    notifiedError: false,
    turnItems: new Set(),
    wholeListing: null,
    listedWhole: new Set(),
    replyBlocks: [],
    runtime: null as unknown as ToolRuntime,
  };
}
