// What the chat, the dock and the command bar use of the assistant
// controller, and the file context a message carries: the main window's
// folder and selection with the chips added by mentions, less the ones the
// user removed.
// Touches: pure logic (reads the active catalogue).
import { useSyncExternalStore } from "react";
import { catalogue } from "../../i18n";
import type { AssistantController } from "../controller/controller";
import type { ControllerSnapshot, Conversation } from "../controller/types";
import type { FileContext } from "../mainTurn";

export type { FileContext };

export type ChatController = Pick<
  AssistantController,
  | "subscribe"
  | "getSnapshot"
  | "send"
  | "stop"
  | "answer"
  | "retry"
  | "resume"
  | "regenerate"
  | "draft"
  | "draftContext"
  | "decide"
  | "cancelPlan"
  | "resolveAccess"
  | "contentConsentAvailable"
  | "select"
  | "show"
  | "newConversation"
  | "rename"
  | "mentions"
  | "repairContentProtection"
  | "recoverProtection"
  | "reveal"
  | "openMacTrash"
  | "openSearchHit"
  | "openCloud"
  | "requestDownload"
  | "getChangeTasks"
  | "canUndoTask"
  | "restorePlan"
  | "reportError"
>;

export function useControllerSnapshot(controller: Pick<ChatController, "subscribe" | "getSnapshot">): ControllerSnapshot {
  return useSyncExternalStore(controller.subscribe, controller.getSnapshot);
}

export function currentConversation(snapshot: ControllerSnapshot) {
  return snapshot.conversations.find((one) => one.id === snapshot.current);
}

// A result of the controller's mentions: a cloud item by id, or a local
// file or folder by path.
export type Mention = { id: string; kind: "file" | "folder"; name: string } | { name: string; path: string; size?: number };

export function readMention(value: unknown): Mention | null {
  if (typeof value !== "object" || value === null) return null;
  const one = value as Record<string, unknown>;
  if (typeof one.name !== "string") return null;
  if (typeof one.path === "string") return { name: one.name, path: one.path, ...(typeof one.size === "number" ? { size: one.size } : {}) };
  if (typeof one.id === "string" && (one.kind === "file" || one.kind === "folder")) return { id: one.id, kind: one.kind, name: one.name };
  return null;
}

// The cloud root, when the window names no place.
export function rootContext(): FileContext {
  return { folderId: null, folderName: catalogue().common.brand, inTrash: false, selectedItems: [] };
}

// The context a conversation's next message carries: the one stored with
// its draft, else the window's, else the cloud root.
export function draftContextOf(conversation: Conversation | undefined, fileContext?: FileContext): FileContext {
  return (conversation?.draftContext as FileContext | undefined) ?? fileContext ?? rootContext();
}

export interface ContextChip {
  key: string;
  name: string;
}

// The chips of a context: its cloud items by id, its local files by path.
export function contextChips(context: FileContext, removed: readonly string[]): ContextChip[] {
  const gone = new Set(removed);
  return [
    ...context.selectedItems.map((item) => ({ key: item.id, name: item.name })),
    ...(context.localFiles ?? []).map((file) => ({ key: file.path ?? file.name, name: file.name })),
  ].filter((chip) => !gone.has(chip.key));
}

export function withMention(context: FileContext, mention: Mention): FileContext {
  if ("path" in mention) {
    const files = (context.localFiles ?? []).filter((file) => file.path !== mention.path);
    return { ...context, localFiles: [...files, { name: mention.name, path: mention.path, ...(mention.size !== undefined ? { size: mention.size } : {}) }] };
  }
  const items = context.selectedItems.filter((item) => item.id !== mention.id);
  return { ...context, selectedItems: [...items, { id: mention.id, name: mention.name, kind: mention.kind }] };
}

// The context as sent: without the removed chips.
export function sentContext(context: FileContext, removed: readonly string[]): FileContext {
  const gone = new Set(removed);
  const localFiles = (context.localFiles ?? []).filter((file) => !gone.has(file.path ?? file.name));
  const { localFiles: _all, ...rest } = context;
  return {
    ...rest,
    selectedItems: context.selectedItems.filter((item) => !gone.has(item.id)),
    ...(localFiles.length > 0 ? { localFiles } : {}),
  };
}

// The mention query: an at sign at the start or after white space, then
// anything but at signs and line breaks up to the caret.
export function mentionQuery(text: string, caret: number): { at: number; query: string } | null {
  const match = /(?:^|\s)@([^@\r\n]*)$/.exec(text.slice(0, caret));
  if (match === null) return null;
  return { at: caret - match[1]!.length - 1, query: match[1]! };
}

// Taking a mention replaces its at sign and query before the caret by a
// space; the caret goes after it.
export function takeMention(text: string, caret: number, at: number): { text: string; caret: number } {
  return { text: `${text.slice(0, at)} ${text.slice(caret)}`, caret: at + 1 };
}
