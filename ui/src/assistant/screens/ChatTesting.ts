// A stand-in controller for the chat's, dock's and command bar's tests: a
// snapshot the test sets, and every operation a mock (the draft and its
// context are kept, as the controller keeps them).
// Touches: pure logic (tests only).
import { vi } from "vitest";
import { createStore } from "../../kit/store";
import type { Message } from "../contract/messages";
import type { ControllerSnapshot, Conversation, ExecutedPlanRecord } from "../controller/types";
import type { PreparedItem } from "../loop/plan";
import { toolResult } from "../loop/results";
import type { ChatController } from "./chatContext";
import { snapshotOf } from "./testing/chatSnapshot";

export { conversation, snapshotOf } from "./testing/chatSnapshot";

export function stubController(extra: Partial<ControllerSnapshot> = {}) {
  const store = createStore<ControllerSnapshot>(snapshotOf(extra));
  const set = (change: Partial<ControllerSnapshot>) => store.set({ ...store.getSnapshot(), ...change });
  const changeCurrent = (change: Partial<Conversation>) => {
    const snapshot = store.getSnapshot();
    set({ conversations: snapshot.conversations.map((one) => (one.id === snapshot.current ? { ...one, ...change } : one)) });
  };
  const mocks = {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    send: vi.fn((_text: string, _context?: unknown) => true),
    stop: vi.fn(),
    answer: vi.fn(),
    retry: vi.fn(),
    resume: vi.fn(),
    regenerate: vi.fn(),
    draft: vi.fn((text: string) => changeCurrent({ draft: text })),
    draftContext: vi.fn((context: unknown, removed: string[]) =>
      changeCurrent({ draftContext: context as Conversation["draftContext"], removedContext: removed }),
    ),
    decide: vi.fn(async () => true),
    cancelPlan: vi.fn(),
    resolveAccess: vi.fn(async () => {}),
    contentConsentAvailable: vi.fn(() => true),
    select: vi.fn(),
    show: vi.fn(),
    newConversation: vi.fn(),
    rename: vi.fn(),
    mentions: vi.fn(async (_query: string): Promise<unknown[]> => []),
    repairContentProtection: vi.fn(async () => {}),
    recoverProtection: vi.fn(async () => {}),
    reveal: vi.fn(async () => {}),
    openMacTrash: vi.fn(async () => {}),
    openSearchHit: vi.fn(async () => {}),
    openCloud: vi.fn(),
    requestDownload: vi.fn(),
    getChangeTasks: vi.fn(() => []),
    canUndoTask: vi.fn(() => false),
    restorePlan: vi.fn(() => true),
    reportError: vi.fn(),
  };
  return { controller: mocks as unknown as ChatController, mocks, set, changeCurrent };
}

export const user = (text: string): Message => ({ role: "user", content: text }) as Message;
export const assistantText = (text: string): Message => ({ role: "assistant", content: [{ type: "text", text }] }) as Message;
export const calls = (...tools: [id: string, name: string][]): Message =>
  ({ role: "assistant", content: tools.map(([id, name]) => ({ type: "tool_use", id, name, input: {} })) }) as Message;
export const results = (...blocks: ReturnType<typeof toolResult>[]): Message => ({ role: "user", content: blocks }) as Message;

export function item(id: string, name: string, label = `/home/u/Desktop/${id}.jpg`): PreparedItem {
  return { action: { id, name, input: {} } as PreparedItem["action"], label, destination: "", size: 100, verified: false, snapshot: null };
}

export function executed(items: PreparedItem[], blocks: ExecutedPlanRecord["results"], extra: Partial<ExecutedPlanRecord> = {}): ExecutedPlanRecord {
  return { id: `plan-${items[0]?.action.id ?? "none"}`, taskId: "task", taskTitle: "Tidy", createdAt: 0, items, results: blocks, journal: [], ...extra };
}
