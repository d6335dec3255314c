// The controller's snapshot and the objects it hands to the screens.
// Touches: pure logic.
import type { ToolCall } from "../contract/tools";
import type { Decision, PreparedItem } from "../loop/plan";
import type { ToolResultBlock } from "../loop/results";
import type { JournalEntry } from "../history/changes";
import type { ArchivedPlan } from "../storage/archive";
import type { Activity, StoredConversation } from "../storage";

export type View = "chat" | "history" | "options" | "access" | "changes";
export type Quality = "standard" | "high";

export interface Progress {
  done: number;
  total: number;
  filesTotal?: number;
  bytesTotal?: number;
  filesDone?: number;
  bytesDone?: number;
}

export interface ExecutedPlanRecord {
  id: string;
  taskId: string;
  taskTitle: string;
  createdAt: number;
  items: PreparedItem[];
  results: ToolResultBlock[];
  journal: string[];
  keptFiles?: string[];
  keptFolder?: string;
  spaceBefore?: number;
  spaceAfter?: number;
  cancelled?: boolean;
  replaced?: boolean;
  undoneAt?: number;
  undoProgress?: string[];
}

export interface PendingPlan {
  id: string;
  items: PreparedItem[];
  keptFiles?: string[];
  keptFolder?: string;
  resolve(decision: Decision): void;
  changeUploadDestination?(folder: string): Promise<boolean>;
}

export interface PendingQuestion {
  action: ToolCall;
  resolve(text: string): void;
}

export interface AccessRequest {
  id: string;
  place: string;
  path?: string;
  resolve(granted: boolean): void;
}

export interface WaitingFor {
  id: string;
  title: string;
}

export interface Work {
  busy: boolean;
  text: string;
  error: unknown;
  plan: PendingPlan | null;
  question: PendingQuestion | null;
  accessRequest: AccessRequest | null;
  executingPlan: PendingPlan | null;
  preparingCount: number;
  completed: ExecutedPlanRecord[];
  remaining: ToolCall[];
  progress: Progress | null;
  timeline: Activity[];
  queued: boolean;
  waitingFor: WaitingFor | null;
}

export interface Conversation extends Omit<StoredConversation, "completed"> {
  completed?: ExecutedPlanRecord[];
}

export interface Usage {
  [key: string]: unknown;
}

export interface ControllerSnapshot extends Work {
  ready: boolean;
  roots: string[];
  contentRoots: string[];
  suggestions: string[];
  conversations: Conversation[];
  current: string | null;
  view: View;
  navigation: { folderId: string | null; itemId?: string } | null;
  journal: JournalEntry[];
  journalReady: boolean;
  archivedChanges: ArchivedPlan[];
  changesRevision: number;
  usage: Usage | null;
  model: string | null;
  cost: number;
  persistenceError: "assistant_history_full" | "assistant_storage_failed" | null;
  workingIds: string[];
}

export const emptyWork = (): Work => ({
  busy: false,
  text: "",
  error: null,
  plan: null,
  question: null,
  accessRequest: null,
  executingPlan: null,
  preparingCount: 0,
  completed: [],
  remaining: [],
  progress: null,
  timeline: [],
  queued: false,
  waitingFor: null,
});

// The snapshot of a controller that has not started: nothing read yet.
export const initialSnapshot = (): ControllerSnapshot => ({
  ...emptyWork(),
  ready: false,
  roots: [],
  contentRoots: [],
  suggestions: [],
  conversations: [],
  current: null,
  view: "chat",
  navigation: null,
  journal: [],
  journalReady: false,
  archivedChanges: [],
  changesRevision: 0,
  usage: null,
  model: null,
  cost: 0,
  persistenceError: null,
  workingIds: [],
});
