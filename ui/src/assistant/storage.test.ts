import { describe, expect, it } from "vitest";
import type { Message } from "./contract/messages";
import { resultValue, toolResult, type ToolResultBlock } from "./loop/results";
import {
  archiveConversationPlans,
  archiveKey,
  assistantStorageBudget,
  assistantStorageKey,
  clearAssistantStorage,
  loadArchivedChanges,
  loadConversations,
  maxArchiveBytes,
  maxConversationBytes,
  maxJournalBytes,
  saveConversations,
  type StoredConversation,
} from "./storage";
import { cloudCopySources, visitsOf } from "./storage/archive";
import { DescriptionJournal, InboxJournal, ShareJournal, sha256Hex } from "./storage/journals";
import { redactMessages } from "./storage/redaction";

const uuid = (n: number) => `5f0c8a52-1f3e-4c2b-9a57-${String(n).padStart(12, "0")}`;
const now = 1_800_000_000_000;

// Local storage as the web view keeps it, with a quota in UTF-16 units.
function memoryStorage(quota = Infinity): Storage & { failWrites: boolean } {
  const items = new Map<string, string>();
  return {
    failWrites: false,
    get length() {
      return items.size;
    },
    key: (index: number) => [...items.keys()][index] ?? null,
    getItem: (key: string) => items.get(key) ?? null,
    setItem(key: string, value: string) {
      const used = [...items].reduce((sum, [k, v]) => sum + (k === key ? 0 : k.length + v.length), 0);
      if (this.failWrites || used + key.length + value.length > quota) throw new DOMException("full", "QuotaExceededError");
      items.set(key, value);
    },
    removeItem: (key: string) => void items.delete(key),
    clear: () => items.clear(),
  };
}

const read = { id: "r", name: "read_local_text", input: { path: "/home/ala/umowa.pdf" } };
const share = { id: "s", name: "create_share", input: { fileId: uuid(1), mode: "link", expiresInHours: 24, password: "tajne-haslo-1", maxDownloads: null } };
const search = { id: "q", name: "search_cloud", input: { query: "faktura" } };

function conversationWithEverything(): StoredConversation {
  const messages = [
    { role: "user", content: "Udostępnij umowę" },
    {
      role: "assistant",
      content: [
        { type: "thinking", thinking: "sekret", signature: "x" },
        { type: "tool_use", ...read },
        { type: "tool_use", ...search },
        { type: "tool_use", ...share },
      ],
    },
    {
      role: "user",
      content: [
        toolResult("r", { name: "umowa.pdf", kind: "pdf", chars: 12, text: "TREŚĆ UMOWY" }),
        toolResult("q", [{ id: uuid(2), name: "faktura.pdf", snippet: "kwota 100" }]),
        toolResult("s", { publicRef: uuid(3) }),
      ],
    },
    { role: "assistant", content: "Gotowe." },
  ] as Message[];
  const plan = {
    id: "p",
    createdAt: now,
    results: [toolResult("s", { publicRef: uuid(3) }), toolResult("r", { text: "TREŚĆ UMOWY", kind: "pdf", chars: 12 })],
    journal: [],
    items: [
      { action: share, label: "umowa.pdf", destination: "", size: 1, verified: false, snapshot: { secret: 1 } },
      { action: read, label: "umowa.pdf", destination: "", size: 1, verified: false },
    ],
  };
  return {
    id: "c1",
    title: "Umowa",
    messages,
    quality: "standard",
    draft: "",
    createdAt: now,
    updatedAt: now,
    completed: [plan as never],
    remaining: [share, { id: "t", name: "trash_local", input: { path: "/home/ala/a" } }],
    activities: [{ id: "a", name: "read_local_text", label: "/home/ala/umowa.pdf", startedAt: now, answerIndex: 0, content: { kind: "pdf", chars: 12, pages: 3 } }],
  };
}

describe("conversation storage", () => {
  it("keeps no password, document text, snippet or thinking, in conversations or the archive", () => {
    const storage = memoryStorage();
    const conversation = conversationWithEverything();
    saveConversations(storage, "u1", [conversation]);
    archiveConversationPlans(storage, "u1", conversation);
    for (const key of [assistantStorageKey("u1"), archiveKey("u1")]) {
      const text = storage.getItem(key)!;
      for (const secret of ["tajne-haslo-1", "TREŚĆ UMOWY", "kwota 100", "sekret", "snapshot"]) expect(text).not.toContain(secret);
    }
    const [loaded] = loadConversations(storage, "u1", now).conversations;
    expect(loaded!.remaining!.map((action) => action.id)).toEqual(["t"]);
    const results = loaded!.messages[2]!.content as unknown as ToolResultBlock[];
    expect(resultValue(results[0]!)).toEqual({ name: "umowa.pdf", kind: "pdf", chars: 12 });
    expect(resultValue(results[1]!)).toEqual({ items: [{ id: uuid(2), name: "faktura.pdf" }], count: 1, refetchRequired: true });
    expect(loaded!.activities![0]).toMatchObject({ label: "umowa.pdf", content: { kind: "pdf", chars: 12 } });
    const archived = loadArchivedChanges(storage, "u1");
    expect(archived[0]!.items.map((item) => item.action.name)).toEqual(["create_share"]);
    expect(archived[0]!.results.map((result) => result.tool_use_id)).toEqual(["s"]);
  });

  it("keeps an executed plan that left files in place across a reload", () => {
    const storage = memoryStorage();
    const plan = {
      id: "p",
      createdAt: now,
      items: [{ action: { id: "m", name: "move_local", input: {} }, label: "/home/u/Docs/a.txt", destination: "/home/u/Old", size: 1 }],
      results: [toolResult("m", { moved: "a.txt" })],
      journal: ["j1"],
      keptFiles: ["/home/u/Docs/keep.txt"],
      keptFolder: "/home/u/Docs",
    };
    const conversation = { id: "c", title: "t", messages: [], quality: "standard", draft: "", createdAt: now, updatedAt: now, completed: [plan] };
    saveConversations(storage, "u1", [conversation as unknown as StoredConversation]);
    const [loaded] = loadConversations(storage, "u1", now).conversations;
    expect(loaded!.completed).toHaveLength(1);
    expect(loaded!.completed![0]).toMatchObject({ journal: ["j1"], keptFiles: ["/home/u/Docs/keep.txt"], keptFolder: "/home/u/Docs" });
  });

  it("reduces a document read the same way when consent is withdrawn, keeping thinking and searches", () => {
    const live = redactMessages(conversationWithEverything().messages, "consent");
    const results = live[2]!.content as unknown as ToolResultBlock[];
    expect(resultValue(results[0]!)).toEqual({ name: "umowa.pdf", kind: "pdf", chars: 12 });
    expect(JSON.stringify(live)).toContain("kwota 100");
    expect(JSON.stringify(live)).toContain("sekret");
    const failed = [live[0]!, live[1]!, { role: "user", content: [toolResult("r", "Odmowa", true)] }] as Message[];
    expect(redactMessages(failed, "consent")[2]).toEqual(failed[2]);
    expect(resultValue((redactMessages(failed, "storage")[2]!.content as unknown as ToolResultBlock[])[0]!)).toEqual({
      kind: "unavailable",
      chars: 0,
    });
  });

  it("loads an unanswered conversation as interrupted, stops its helpers and trims its texts", () => {
    const storage = memoryStorage();
    const helper = { id: "h", runId: "r", answerIndex: 0, title: "t", status: "working", step: 1, startedAt: 1, summary: "", references: [], count: 0, costMicroUsd: 0, reservedMicroUsd: 0, tokens: 0, truncated: false };
    const entries = [
      { id: "a", title: "x".repeat(150), messages: [{ role: "user", content: "Hej" }], quality: "high", draft: "d".repeat(10_500), pinned: "yes", helpers: [helper], draftContext: { folderId: 3 } },
      { id: "b", title: "b", messages: [], quality: "standard", runState: "idle", activities: "broken" },
    ];
    storage.setItem(assistantStorageKey("u1"), JSON.stringify(entries));
    const [first, second] = loadConversations(storage, "u1", now).conversations;
    expect(first).toMatchObject({ runState: "interrupted", createdAt: now, updatedAt: now });
    expect(first!.title).toHaveLength(100);
    expect(first!.draft).toHaveLength(10_000);
    expect(first!.helpers![0]).toMatchObject({ status: "stopped", finishedAt: now });
    expect("pinned" in first! || "draftContext" in first!).toBe(false);
    expect(second).toMatchObject({ runState: "idle", createdAt: now - 1, activities: [] });
  });

  it.each([
    ["101 conversations", Array.from({ length: 101 }, (_, n) => ({ id: `c${n}`, title: "", messages: [], quality: "standard" })), "assistant_storage_failed"],
    ["not an array", { id: "c" }, "assistant_storage_failed"],
    ["more than 4 MiB", [{ id: "c", title: "ż".repeat(2_100_000), messages: [], quality: "standard" }], "assistant_history_full"],
  ])("refuses to load %s", (_name, value, code) => {
    const storage = memoryStorage();
    storage.setItem(assistantStorageKey("u1"), JSON.stringify(value));
    expect(() => loadConversations(storage, "u1", now)).toThrow(expect.objectContaining({ code }));
  });

  it("sets aside each unreadable conversation once and loads the rest", () => {
    const good = (id: string) => ({ id, title: id, messages: [{ role: "user", content: "Hej" }, { role: "assistant", content: "Cześć" }], quality: "standard" });
    const poisoned = (id: string, messages: unknown[], extra: object = {}) => ({ ...good(id), messages, ...extra });
    const ask = { role: "user", content: "Sprawdź" };
    const toolUse = (input: object) => ({ role: "assistant", content: [{ type: "tool_use", id: "t", name: "get_inbox", input }] });
    const entries = [
      good("a"),
      poisoned("cache-in-input", [ask, toolUse({ note: { cache_control: { type: "ephemeral" } } })]),
      poisoned("text-not-string", [ask, { role: "assistant", content: [{ type: "text", text: 7 }] }]),
      good("b"),
      poisoned("cache-in-message", [{ role: "user", content: [{ type: "text", text: "a", cache_control: {} }] }]),
      poisoned("bad-quality", [ask], { quality: "max" }),
      poisoned("bad-remaining", [ask], { remaining: [{ id: "x", name: "rm_rf", input: {} }] }),
      "not a conversation",
      good("c"),
    ];
    const storage = memoryStorage();
    storage.setItem(assistantStorageKey("u1"), JSON.stringify(entries));
    const first = loadConversations(storage, "u1", now);
    expect(first.conversations.map((one) => one.id)).toEqual(["a", "b", "c"]);
    expect(first.setAside).toBe(6);
    // Restarting finds only the readable ones, and says nothing again.
    const second = loadConversations(storage, "u1", now);
    expect(second.conversations.map((one) => one.id)).toEqual(["a", "b", "c"]);
    expect(second.setAside).toBe(0);
  });

  it("refuses a save over 4 MiB or a refused write, keeping what was stored", () => {
    const storage = memoryStorage();
    const small = { ...conversationWithEverything(), completed: [], activities: [] };
    saveConversations(storage, "u1", [small]);
    const before = storage.getItem(assistantStorageKey("u1"));
    const huge = { ...small, draft: "x".repeat(4_194_304) };
    expect(() => saveConversations(storage, "u1", [huge])).toThrow(expect.objectContaining({ code: "assistant_history_full" }));
    storage.failWrites = true;
    expect(() => saveConversations(storage, "u1", [small, { ...small, id: "c2" }])).toThrow(
      expect.objectContaining({ code: "assistant_storage_failed" }),
    );
    expect(storage.getItem(assistantStorageKey("u1"))).toBe(before);
  });
});

describe("the storage budget", () => {
  // The room the window's local storage gives one origin, in UTF-16 units.
  const room = 5 * 1_048_576;

  it("lets every key reach its limit together, and a conversation with plans still be deleted", () => {
    const storage = memoryStorage(room);
    storage.setItem("velun.language", "pl");
    const plan = (n: number, pad: string) => ({
      id: `p${n}`,
      createdAt: now,
      results: [toolResult(`s${n}`, { publicRef: uuid(n) })],
      journal: [],
      items: [{ action: { id: `s${n}`, name: "revoke_share", input: { publicRef: uuid(n) } }, label: pad, destination: "", size: 1 }],
    });
    // The archive filled to just under its limit by earlier deletions.
    const archived = Array.from({ length: 8 }, (_, n) => plan(n, "a".repeat(Math.floor((maxArchiveBytes - 4_000) / 8) - 400)));
    storage.setItem(archiveKey("u1"), JSON.stringify(archived));
    // Each journal as full as its limit lets it be.
    for (const suffix of [".descriptions", ".shares", ".upload-requests", ".inbox"]) {
      storage.setItem(assistantStorageKey("u1") + suffix, `["${"j".repeat(maxJournalBytes - 10)}"]`);
    }
    const withPlans = { ...conversationWithEverything(), activities: [], completed: [plan(99, "to keep") as never] };
    const filler = { ...withPlans, id: "c2", completed: [], remaining: [], draft: "d".repeat(maxConversationBytes - 10_000) };
    saveConversations(storage, "u1", [withPlans, filler]);
    expect(assistantStorageBudget).toBe(maxConversationBytes + maxArchiveBytes + 4 * maxJournalBytes);
    expect(assistantStorageBudget).toBeLessThanOrEqual(room * 0.9);

    archiveConversationPlans(storage, "u1", withPlans);
    saveConversations(storage, "u1", [filler]);
    expect(loadArchivedChanges(storage, "u1").map((one) => one.id)).toContain("p99");
  });

  it("still reads what an earlier, larger limit let be written, and lets it shrink", () => {
    const storage = memoryStorage(room);
    const messages = Array.from({ length: 40 }, (_, n) => ({ role: n % 2 === 0 ? "user" : "assistant", content: "x".repeat(99_000) }));
    const big = { id: "c", title: "t", messages, quality: "standard", createdAt: now, updatedAt: now, draft: "" };
    storage.setItem(assistantStorageKey("u1"), JSON.stringify([big, { ...big, id: "d", messages: messages.slice(0, 2) }]));
    const { conversations } = loadConversations(storage, "u1", now);
    expect(conversations).toHaveLength(2);
    expect(() => saveConversations(storage, "u1", [...conversations, { ...conversations[1]!, id: "e" }])).toThrow(
      expect.objectContaining({ code: "assistant_history_full" }),
    );
    saveConversations(storage, "u1", [conversations[0]!]);
    saveConversations(storage, "u1", [conversations[1]!]);
    expect(loadConversations(storage, "u1", now).conversations.map((one) => one.id)).toEqual(["d"]);
  });
});

describe("client journals", () => {
  let ids = 0;
  const newId = () => uuid(++ids);

  it("record, finish, remove and list entries with routed ids", () => {
    const storage = memoryStorage();
    const journal = new DescriptionJournal(storage, "u1", newId);
    const id = journal.record({ fileId: uuid(9), name: "a.pdf", before: null, after: "Umowa", createdAt: now, pending: true });
    expect(id).toMatch(/^description:/);
    journal.finish(id);
    expect(journal.list()).toEqual([{ id, fileId: uuid(9), name: "a.pdf", before: null, after: "Umowa", createdAt: now, pending: false }]);
    const shares = new ShareJournal(storage, "u1", newId);
    shares.record({ publicRef: uuid(5), name: "a", createdAt: now });
    shares.removeRef(uuid(5));
    expect(shares.list()).toEqual([]);
    journal.remove(id);
    expect(journal.list()).toEqual([]);
  });

  it("refuses an entry past the limit and loses nothing stored", () => {
    const storage = memoryStorage();
    const journal = new DescriptionJournal(storage, "u1", newId);
    const entry = { fileId: uuid(9), name: "a", before: null, createdAt: now, pending: true };
    for (let n = 0; n < 4; n++) journal.record({ ...entry, after: "x".repeat(maxJournalBytes / 4 - 1_000) });
    const stored = journal.list();
    expect(() => journal.record({ ...entry, after: "x".repeat(10_000) })).toThrow(
      expect.objectContaining({ code: "assistant_history_full" }),
    );
    expect(journal.list()).toEqual(stored);
  });

  it("report unreadable or invalid text as a storage failure", () => {
    const storage = memoryStorage();
    const inbox = new InboxJournal(storage, "u1", newId);
    expect(inbox.list()).toEqual([]);
    storage.setItem(`${assistantStorageKey("u1")}.inbox`, "{not json");
    expect(() => inbox.list()).toThrow(expect.objectContaining({ code: "assistant_storage_failed" }));
    storage.setItem(`${assistantStorageKey("u1")}.inbox`, JSON.stringify([{ id: "inbox:1" }]));
    expect(() => inbox.list()).toThrow(expect.objectContaining({ code: "assistant_storage_failed" }));
  });

  it("hash an inbox address trimmed and lower-cased", async () => {
    expect(await sha256Hex("  ABC ")).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });

  it("are all removed on sign-out with the rest of the assistant's keys", () => {
    const storage = memoryStorage();
    storage.setItem("velun.assistant.u1.inbox", "[]");
    storage.setItem("velun.assistant.notifications", "1");
    storage.setItem("velun.language", "pl");
    clearAssistantStorage(storage);
    expect(storage.length).toBe(1);
  });
});

describe("cloud-copy sources", () => {
  const call = (id: string, name: string, input: object) => ({ id, name, input });
  const plan = (items: ReturnType<typeof call>[], results: ToolResultBlock[]) => ({
    results,
    items: items.map((action) => ({ action })),
  });

  it.each([
    ["an upload", call("u", "upload", { sourcePath: "/home/ala/d", folderId: "" }), { uploaded: [{ fileId: uuid(1), path: "/home/ala/d/a.pdf" }, { fileId: "nope", path: "/x" }] }, [{ fileId: uuid(1), path: "/home/ala/d/a.pdf" }]],
    ["a partial upload", call("u", "upload", { sourcePath: "~/d", folderId: "" }), { completed: { uploaded: [{ fileId: uuid(1), path: "~/d/a" }, { fileId: uuid(2), path: "d/b" }] }, error: "x" }, [{ fileId: uuid(1), path: "~/d/a" }]],
    ["a version upload", call("v", "upload_version", { fileId: uuid(3), sourcePath: "/home/ala/a.pdf" }), { fileId: uuid(3) }, [{ fileId: uuid(3), path: "/home/ala/a.pdf" }]],
    ["an unverified version upload", call("v", "upload_version", { fileId: uuid(3), sourcePath: "/a" }), { fileId: uuid(3), unverifiedCopy: true }, []],
    ["a download into its folder", call("d", "download", { fileId: uuid(4), destinationPath: "/home/ala/Pobrane" }), { downloaded: "a.pdf", targets: ["/home/ala/Pobrane", { path: "/home/ala/b.pdf" }] }, [{ fileId: uuid(4), path: "/home/ala/Pobrane/a.pdf" }, { fileId: uuid(4), path: "/home/ala/b.pdf" }]],
    ["a download without a name", call("d", "download", { fileId: uuid(4), destinationPath: "/a" }), { targets: ["/a"] }, []],
  ])("from %s", (_name, action, value, expected) => {
    const result = toolResult(action.id, value);
    const messages = [
      { role: "assistant", content: [{ type: "tool_use", ...action }] },
      { role: "user", content: [result] },
    ] as Message[];
    expect(cloudCopySources(visitsOf([plan([action], [result])], messages))).toEqual(expected);
  });
});
