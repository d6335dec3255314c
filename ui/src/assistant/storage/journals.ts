// The journals of cloud-side changes that the assistant can undo, one list
// per kind in local storage. An entry's id is the journal's prefix, ":" and
// a fresh UUID, which routes its undo.
// Touches: the storage it is given; Web Crypto (sha256Hex).
import { z } from "zod";
import { idSchema } from "../../api/fields";
import { AssistantError } from "../errors";
import { assistantStorageKey, maxJournalBytes, writeLimited } from "../storage";

const storageFailed = () => new AssistantError("assistant_storage_failed");

class ClientJournal<Entry extends { id: string }> {
  constructor(
    private readonly storage: Storage,
    private readonly key: string,
    private readonly prefix: string,
    private readonly schema: z.ZodType<Entry>,
    private readonly newId: () => string = () => crypto.randomUUID(),
  ) {}

  list(): Entry[] {
    let text: string | null;
    try {
      text = this.storage.getItem(this.key);
    } catch {
      throw storageFailed();
    }
    if (text === null) return [];
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      throw storageFailed();
    }
    const parsed = z.array(this.schema).safeParse(value);
    if (!parsed.success) throw storageFailed();
    return parsed.data;
  }

  protected save(entries: Entry[]): void {
    writeLimited(this.storage, this.key, entries, maxJournalBytes);
  }

  record(entry: Omit<Entry, "id">): string {
    const id = `${this.prefix}:${this.newId()}`;
    this.save([...this.list(), { id, ...entry } as Entry]);
    return id;
  }

  remove(id: string): void {
    const entries = this.list();
    const kept = entries.filter((entry) => entry.id !== id);
    if (kept.length !== entries.length) this.save(kept);
  }

  protected update(change: (entries: Entry[]) => Entry[]): void {
    this.save(change(this.list()));
  }
}

const entryId = (prefix: string) =>
  z.string().refine((id) => id.startsWith(`${prefix}:`) && idSchema.safeParse(id.slice(prefix.length + 1)).success);

const descriptionEntry = z.object({
  id: entryId("description"),
  fileId: z.string(),
  name: z.string(),
  before: z.string().nullable(),
  after: z.string().nullable(),
  createdAt: z.number(),
  pending: z.boolean(),
});
export type DescriptionEntry = z.infer<typeof descriptionEntry>;

export class DescriptionJournal extends ClientJournal<DescriptionEntry> {
  constructor(storage: Storage, userId: string, newId?: () => string) {
    super(storage, `${assistantStorageKey(userId)}.descriptions`, "description", descriptionEntry, newId);
  }

  // The description has been written: the entry is no longer pending.
  finish(id: string): void {
    this.update((entries) => entries.map((entry) => (entry.id === id ? { ...entry, pending: false } : entry)));
  }
}

const refEntry = (prefix: string) =>
  z.object({ id: entryId(prefix), publicRef: idSchema, name: z.string(), createdAt: z.number() });
export type RefEntry = z.infer<ReturnType<typeof refEntry>>;

class RefJournal extends ClientJournal<RefEntry> {
  removeRef(publicRef: string): void {
    this.update((entries) => entries.filter((entry) => entry.publicRef !== publicRef));
  }
}

export class ShareJournal extends RefJournal {
  constructor(storage: Storage, userId: string, newId?: () => string) {
    super(storage, `${assistantStorageKey(userId)}.shares`, "share", refEntry("share"), newId);
  }
}

export class UploadRequestJournal extends RefJournal {
  constructor(storage: Storage, userId: string, newId?: () => string) {
    super(storage, `${assistantStorageKey(userId)}.upload-requests`, "upload-request", refEntry("upload-request"), newId);
  }
}

const inboxState = z.object({
  enabled: z.boolean(),
  folderId: idSchema.nullable(),
  allowedSenders: z.array(z.string()).min(1).max(20),
});

const inboxEntry = z.object({
  id: entryId("inbox"),
  addressHash: z.string().regex(/^[0-9a-f]{64}$/),
  before: inboxState,
  after: inboxState,
  createdAt: z.number(),
});
export type InboxEntry = z.infer<typeof inboxEntry>;

export class InboxJournal extends ClientJournal<InboxEntry> {
  constructor(storage: Storage, userId: string, newId?: () => string) {
    super(storage, `${assistantStorageKey(userId)}.inbox`, "inbox", inboxEntry, newId);
  }
}

// The lowercase hexadecimal SHA-256 of the trimmed, lower-cased text.
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text.trim().toLowerCase()));
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}
