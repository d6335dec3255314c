// A controller snapshot with one conversation, for the chat's tests and
// the development pages that show the chat without a controller.
// Touches: pure logic (tests and development pages only).
import { initialSnapshot, type ControllerSnapshot, type Conversation } from "../../controller/types";

export function conversation(extra: Partial<Conversation> = {}): Conversation {
  return { id: "c1", title: "Tidy the desktop", messages: [], quality: "standard", draft: "", createdAt: 0, updatedAt: 0, ...extra };
}

export function snapshotOf(extra: Partial<ControllerSnapshot> = {}): ControllerSnapshot {
  return {
    ...initialSnapshot(),
    ready: true,
    roots: ["/home/u/Desktop"],
    conversations: [conversation()],
    current: "c1",
    journalReady: true,
    ...extra,
  };
}
