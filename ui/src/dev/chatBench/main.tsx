// Development-only page with the real chat on a stand-in controller, for
// the streaming benchmark: a 200-turn conversation (answers, some with
// receipts) and an empty one, and the reply's text growing by a few words
// at a time, published the way the controller publishes it (a new snapshot
// with only `text` changed). Never part of the shipped page.
// Touches: DOM (mounts into its own document, a global for the driver).
import { useLayoutEffect, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import { createStore } from "../../kit/store";
import type { Message } from "../../assistant/contract/messages";
import type { ControllerSnapshot, Conversation, ExecutedPlanRecord } from "../../assistant/controller/types";
import { snapshotOf } from "../../assistant/screens/testing/chatSnapshot";
import { toolResult } from "../../assistant/loop/results";
import { Chat, type ChatController } from "../../assistant/screens";

setLanguagePreference("en");

const home = "/home/ala";
const words = "I moved the screenshots into Pictures and left the documents where they were, so nothing you still need is out of reach.".split(" ");

const user = (text: string) => ({ role: "user", content: text }) as Message;
const answer = (text: string) => ({ role: "assistant", content: [{ type: "text", text }] }) as Message;

// One turn: a question and its answer; every fifth turn also moves a file
// and shows the receipt of that plan.
function turn(index: number, messages: Message[], plans: ExecutedPlanRecord[]): void {
  messages.push(user(`Question ${index + 1}: where are the **screenshots** from week ${index + 1}?`));
  if (index % 5 === 0) {
    const id = `move-${index}`;
    messages.push({ role: "assistant", content: [{ type: "tool_use", id, name: "move_local", input: {} }] } as Message);
    const result = toolResult(id, { moved: `shot-${index}.png` });
    messages.push({ role: "user", content: [result] } as Message);
    plans.push({
      id: `plan-${index}`,
      taskId: `task-${index}`,
      taskTitle: `Tidy week ${index + 1}`,
      createdAt: 0,
      items: [{ action: { id, name: "move_local", input: {} }, label: `${home}/Desktop/shot-${index}.png`, destination: `${home}/Pictures`, size: 2_048, verified: false, snapshot: null }],
      results: [result],
      journal: [],
    } as ExecutedPlanRecord);
  }
  messages.push(answer(`Found them in *Desktop*. ${words.join(" ")}\n\n- one list item\n- and \`another\` one`));
}

function conversationOf(id: string, turns: number): Conversation {
  const messages: Message[] = [];
  const completed: ExecutedPlanRecord[] = [];
  for (let i = 0; i < turns; i += 1) turn(i, messages, completed);
  return { id, title: `${turns} turns`, messages, completed, quality: "standard", draft: "", createdAt: 0, updatedAt: 0 };
}

const conversations = [conversationOf("large", 200), conversationOf("empty", 0)];
const current = new URLSearchParams(location.search).get("conversation") === "large" ? "large" : "empty";

const store = createStore<ControllerSnapshot>(snapshotOf({ roots: [home], conversations, current, workingIds: [current], busy: true }));

const nothing = async () => {};
const controller = {
  subscribe: store.subscribe,
  getSnapshot: store.getSnapshot,
  send: () => true,
  stop: () => {},
  answer: () => {},
  retry: () => {},
  resume: () => {},
  regenerate: () => {},
  draft: () => {},
  draftContext: () => {},
  decide: async () => true,
  cancelPlan: () => {},
  resolveAccess: nothing,
  contentConsentAvailable: () => true,
  select: () => {},
  show: () => {},
  newConversation: () => {},
  rename: () => {},
  mentions: async () => [],
  repairContentProtection: nothing,
  recoverProtection: nothing,
  reveal: nothing,
  openMacTrash: nothing,
  openSearchHit: nothing,
  openCloud: () => {},
  requestDownload: () => {},
  getChangeTasks: () => [],
  canUndoTask: () => false,
  restorePlan: () => true,
  reportError: () => {},
} as unknown as ChatController;

// Per streamed update: milliseconds from the published snapshot to the
// committed, laid out chat, and to the next frame after that commit.
const commits: number[] = [];
const frames: number[] = [];
let publishedAt: number | null = null;
let streamed = 0;

// Re-renders in the same commit as the chat, after it.
function CommitProbe() {
  useSyncExternalStore(store.subscribe, store.getSnapshot);
  useLayoutEffect(() => {
    if (publishedAt === null) return;
    const from = publishedAt;
    publishedAt = null;
    document.body.getBoundingClientRect();
    commits.push(performance.now() - from);
    requestAnimationFrame(() => frames.push(performance.now() - from));
  });
  return null;
}

(window as unknown as { __chatBench: unknown }).__chatBench = {
  // One streamed text update: the reply grows by three words.
  update() {
    streamed += 3;
    const text = Array.from({ length: streamed }, (_, i) => words[i % words.length]).join(" ");
    publishedAt = performance.now();
    store.set({ ...store.getSnapshot(), text });
  },
  commits,
  frames,
  bubbles: () => document.querySelectorAll(".assistant-bubble").length,
};

createRoot(document.getElementById("root")!).render(
  <div className="app-shell" style={{ position: "fixed", inset: 0, display: "flex", flexDirection: "column" }}>
    <Chat controller={controller} />
    <CommitProbe />
  </div>,
);
document.body.dataset.chatBenchReady = "";
