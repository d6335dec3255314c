// A controller snapshot with one conversation, for the chat's tests and
// the development pages that show the chat without a controller.
// Touches: pure logic (tests and development pages only).
import { emptyWork, type ControllerSnapshot, type Conversation } from "../../controller/types";

export function conversation(extra: Partial<Conversation> = {}): Conversation {
  return { id: "c1", title: "Tidy the desktop", messages: [], quality: "standard", draft: "", createdAt: 0, updatedAt: 0, ...extra };
}

export function snapshotOf(extra: Partial<ControllerSnapshot> = {}): ControllerSnapshot {
  return {
    ...emptyWork(),
    ready: true,
    roots: ["/home/u/Desktop"],
    contentRoots: [],
    suggestions: [],
    conversations: [conversation()],
    current: "c1",
    view: "chat",
    navigation: null,
    journal: [],
    journalReady: true,
    archivedChanges: [],
    changesRevision: 0,
    usage: null,
    model: null,
    cost: 0,
    persistenceError: null,
    workingIds: [],
    ...extra,
  };
}
