// The assistant's records kept in the page's local storage, per user: the
// conversations, the archive of executed plans of deleted conversations, and
// the client journals (storage/journals.ts).
// Touches: the storage it is given.
import { z } from "zod";
import { baseName } from "../kit/paths";
import { storedMessagesSchema, type Message } from "./contract/messages";
import { parseToolCall, type ToolCall } from "./contract/toolInputs";
import { AssistantError } from "./errors";
import { actionOnlyPlans, archivedPlanSchema, parseArchivedChanges, type ArchivedPlan } from "./storage/archive";
import { redactMessages } from "./storage/redaction";
import { utf8Length } from "./utf8";

const assistantKeyPrefix = "velun.assistant.";
// The window's local storage gives the page about 5 Mi UTF-16 units, shared
// by every key. The limits count UTF-8 bytes, never fewer than UTF-16 units,
// so all of them together leave more than a tenth of that room to the rest of
// the page.
export const maxConversationBytes = 3_145_728;
export const maxArchiveBytes = 524_288;
export const maxJournalBytes = 196_608;
const journalKeys = 4;
export const assistantStorageBudget = maxConversationBytes + maxArchiveBytes + journalKeys * maxJournalBytes;
// Conversations written under the earlier, larger limit still load.
const maxLoadedConversationBytes = 4_194_304;
const maxConversations = 100;
const maxRemaining = 500;
const maxDraft = 10_000;
const maxTitle = 100;

export const assistantStorageKey = (userId: string) => assistantKeyPrefix + userId;
export const archiveKey = (userId: string) => `${assistantStorageKey(userId)}.changes`;

const storageFailed = () => new AssistantError("assistant_storage_failed");
const historyFull = () => new AssistantError("assistant_history_full");

// Removes every key of the assistant (those beginning "velun.assistant.").
export function clearAssistantStorage(storage: Storage): void {
  const keys: string[] = [];
  for (let index = 0; index < storage.length; index++) {
    const key = storage.key(index);
    if (key !== null && key.startsWith(assistantKeyPrefix)) keys.push(key);
  }
  for (const key of keys) storage.removeItem(key);
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

// Written JSON never holds a prepared item's private state nor a share password.
export function storageReplacer(this: unknown, key: string, value: unknown): unknown {
  if (key === "snapshot") return undefined;
  if (isObject(value) && value.name === "create_share" && isObject(value.input) && "password" in value.input) {
    return { ...value, input: { ...value.input, password: null } };
  }
  return value;
}

// Writes a value with the storage replacer within a byte limit; a refused
// write keeps what was stored.
export function writeLimited(storage: Storage, key: string, value: unknown, limit: number): void {
  writeText(storage, key, JSON.stringify(value, storageReplacer), limit);
}

function storedLength(storage: Storage, key: string): number {
  try {
    return utf8Length(storage.getItem(key) ?? "");
  } catch {
    return 0;
  }
}

// A text over its limit is still written when it is no longer than what it
// replaces, so that what an earlier limit let grow can shrink again.
function writeText(storage: Storage, key: string, text: string, limit: number): void {
  const length = utf8Length(text);
  if (length > limit && length > storedLength(storage, key)) throw historyFull();
  try {
    storage.setItem(key, text);
  } catch {
    throw storageFailed();
  }
}

const draftContextSchema = z.object({
  folderId: z.string().nullable(),
  folderName: z.string(),
  inTrash: z.boolean(),
  selectedItems: z.array(z.object({ id: z.string(), name: z.string(), kind: z.enum(["file", "folder"]) })),
  localFiles: z.array(z.object({ name: z.string(), path: z.string().optional(), size: z.number().optional() })).optional(),
});

const activitySchema = z.looseObject({
  id: z.string(),
  actionId: z.string().optional(),
  name: z.string(),
  label: z.string(),
  startedAt: z.number(),
  duration: z.number().optional(),
  count: z.number().optional(),
  bytes: z.number().optional(),
  groups: z.unknown().optional(),
  content: z.object({ kind: z.string(), chars: z.number(), pages: z.number().optional() }).optional(),
  answerIndex: z.number(),
});

const referenceSchema = z.object({
  name: z.string(),
  path: z.string().optional(),
  id: z.string().optional(),
  kind: z.enum(["file", "folder", "bundle"]),
});

const helperSchema = z.looseObject({
  id: z.string(),
  runId: z.string(),
  answerIndex: z.number(),
  title: z.string(),
  status: z.enum(["queued", "working", "done", "error", "stopped"]),
  step: z.unknown(),
  startedAt: z.number(),
  finishedAt: z.number().optional(),
  summary: z.string(),
  references: z.array(referenceSchema),
  count: z.number(),
  costMicroUsd: z.number(),
  reservedMicroUsd: z.number(),
  tokens: z.number(),
  error: z.string().optional(),
  truncated: z.boolean(),
});

export type Activity = z.infer<typeof activitySchema>;

export interface StoredConversation {
  id: string;
  title: string;
  messages: Message[];
  quality: "standard" | "high";
  draft: string;
  draftContext?: z.infer<typeof draftContextSchema>;
  removedContext?: unknown;
  pinned?: true;
  createdAt: number;
  updatedAt: number;
  activities?: Activity[];
  completed?: ArchivedPlan[];
  remaining?: ToolCall[];
  helpers?: z.infer<typeof helperSchema>[];
  runState?: string;
}

const listOf = <T extends z.ZodType>(schema: T, value: unknown): z.infer<T>[] | undefined => {
  if (value === undefined) return undefined;
  const parsed = z.array(schema).safeParse(value);
  return parsed.success ? parsed.data : [];
};

function remainingActions(value: unknown): ToolCall[] | undefined {
  if (value === undefined) return undefined;
  if (!Array.isArray(value) || value.length > maxRemaining) throw storageFailed();
  return value.map((action) => {
    const call = isObject(action) && typeof action.id === "string" && typeof action.name === "string"
      ? parseToolCall({ id: action.id, name: action.name, input: action.input }, { ownAction: true })
      : null;
    if (call === null) throw storageFailed();
    return call;
  });
}

function loadConversation(entry: unknown, index: number, now: number): StoredConversation {
  if (!isObject(entry)) throw storageFailed();
  const { id, title, messages, quality } = entry;
  if (typeof id !== "string" || typeof title !== "string" || !Array.isArray(messages)) throw storageFailed();
  if (quality !== "standard" && quality !== "high") throw storageFailed();
  const remaining = remainingActions(entry.remaining);
  if (messages.length > 0 && !storedMessagesSchema.safeParse(messages).success) throw storageFailed();
  const redacted = redactMessages(messages as Message[], "storage");
  const lastIsUser = redacted.at(-1)?.role === "user";
  const interrupted = entry.runState === "working" || entry.runState === "interrupted" || lastIsUser;
  const draftContext = draftContextSchema.safeParse(entry.draftContext);
  const helpers = listOf(helperSchema, entry.helpers)?.map((helper) =>
    helper.status === "queued" || helper.status === "working" ? { ...helper, status: "stopped" as const, finishedAt: now } : helper,
  );
  const conversation: StoredConversation = {
    ...(entry as object),
    id,
    title: title.slice(0, maxTitle),
    messages: redacted,
    quality,
    draft: typeof entry.draft === "string" ? entry.draft.slice(0, maxDraft) : "",
    createdAt: typeof entry.createdAt === "number" ? entry.createdAt : now - index,
    updatedAt: typeof entry.updatedAt === "number" ? entry.updatedAt : now - index,
  };
  delete conversation.pinned;
  delete conversation.draftContext;
  if (entry.pinned === true) conversation.pinned = true;
  if (draftContext.success) conversation.draftContext = draftContext.data;
  if (entry.activities !== undefined) conversation.activities = listOf(activitySchema, entry.activities);
  if (helpers !== undefined) conversation.helpers = helpers;
  if (entry.completed !== undefined) conversation.completed = parseArchivedChanges(entry.completed);
  if (remaining !== undefined) conversation.remaining = remaining;
  if (interrupted) conversation.runState = "interrupted";
  return conversation;
}

export interface LoadedConversations {
  conversations: StoredConversation[];
  // How many stored conversations could not be read and were set aside.
  setAside: number;
}

// One unreadable conversation never stops the others from loading: it is
// set aside and the list is written back without it, so that it is reported
// once. Only a list that cannot be read as a whole fails the load.
export function loadConversations(storage: Storage, userId: string, now = Date.now()): LoadedConversations {
  let text: string | null;
  try {
    text = storage.getItem(assistantStorageKey(userId));
  } catch {
    throw storageFailed();
  }
  if (text === null) return { conversations: [], setAside: 0 };
  if (utf8Length(text) > maxLoadedConversationBytes) throw historyFull();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw storageFailed();
  }
  if (!Array.isArray(value) || value.length > maxConversations) throw storageFailed();
  const conversations: StoredConversation[] = [];
  const readable: unknown[] = [];
  value.forEach((entry: unknown, index) => {
    const conversation = readConversation(entry, index, now);
    if (conversation === null) return;
    conversations.push(conversation);
    readable.push(entry);
  });
  const setAside = value.length - conversations.length;
  if (setAside > 0) rewriteReadable(storage, userId, readable);
  return { conversations, setAside };
}

function readConversation(entry: unknown, index: number, now: number): StoredConversation | null {
  try {
    return loadConversation(entry, index, now);
  } catch (error) {
    if (error instanceof AssistantError) return null;
    throw error;
  }
}

// A failed write leaves the list as it was: the next save replaces it.
function rewriteReadable(storage: Storage, userId: string, entries: readonly unknown[]): void {
  try {
    storage.setItem(assistantStorageKey(userId), JSON.stringify(entries));
  } catch {
    console.warn("assistant_storage_failed");
  }
}

// A conversation as written: redacted, its document reads reduced to name
// and size, its plans without reads, its remaining actions without passwords.
export function conversationForStorage(conversation: StoredConversation): StoredConversation {
  const stored: StoredConversation = { ...conversation, messages: redactMessages(conversation.messages, "storage") };
  if (conversation.activities) {
    stored.activities = conversation.activities.map((activity) =>
      activity.name === "read_local_text"
        ? {
            ...activity,
            label: baseName(activity.label),
            ...(activity.content ? { content: { kind: activity.content.kind, chars: activity.content.chars } } : {}),
          }
        : activity,
    );
  }
  if (conversation.completed) stored.completed = actionOnlyPlans(conversation.completed, conversation.messages);
  if (conversation.remaining) {
    stored.remaining = conversation.remaining.filter(
      (action) => action.name !== "create_share" || action.input.password == null,
    );
  }
  return stored;
}

// A conversation's fields besides its messages (already redacted) passed
// through the storage replacer, so that the whole list can be written by one
// plain JSON.stringify: a replacer would otherwise visit every message value.
function replacedFields(conversation: StoredConversation): StoredConversation {
  const { messages, ...rest } = conversation;
  const { id, title, ...fields } = JSON.parse(JSON.stringify(rest, storageReplacer)) as Omit<
    StoredConversation,
    "messages"
  >;
  return { id, title, messages, ...fields };
}

// The text whose UTF-8 size the history limits measure.
export function storedConversationsText(conversations: readonly StoredConversation[]): string {
  return JSON.stringify(conversations.map((conversation) => replacedFields(conversationForStorage(conversation))));
}

export function saveConversations(storage: Storage, userId: string, conversations: readonly StoredConversation[]): void {
  if (conversations.length > maxConversations) throw storageFailed();
  writeText(storage, assistantStorageKey(userId), storedConversationsText(conversations), maxConversationBytes);
}

export function loadArchivedChanges(storage: Storage, userId: string): ArchivedPlan[] {
  const text = storage.getItem(archiveKey(userId));
  if (text === null) return [];
  try {
    return parseArchivedChanges(JSON.parse(text));
  } catch {
    throw storageFailed();
  }
}

// Keeps the executed plans of a conversation being deleted; over the limit
// the deletion is refused ("assistant_history_full") and nothing changes.
export function archiveConversationPlans(storage: Storage, userId: string, conversation: StoredConversation): void {
  const plans = actionOnlyPlans(conversation.completed ?? [], conversation.messages);
  if (plans.length === 0) return;
  const archived = [...loadArchivedChanges(storage, userId), ...plans.map((plan) => archivedPlanSchema.parse(plan))];
  writeLimited(storage, archiveKey(userId), archived, maxArchiveBytes);
}
