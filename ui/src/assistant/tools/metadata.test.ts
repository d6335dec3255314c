import { describe, expect, it, vi } from "vitest";
import { ConcurrencyLimiter } from "../../transfers/limiter";
import type { DescriptionEntry } from "../storage/journals";
import type { PreparedItem } from "../loop/plan";
import { AssistantError } from "../errors";
import { tagsAfter, type DescribedFile, type DescriptionJournalOf } from "./metadata";
import { ToolRuntime } from "./runtime";
import { FakeCloud, FakeTransfers } from "./testing/fakeCloud";
import { FakeNative } from "./testing/fakeNative";

class Descriptions implements DescriptionJournalOf {
  entries: DescriptionEntry[] = [];
  list = () => [...this.entries];
  record = (entry: Omit<DescriptionEntry, "id">) => {
    const id = `description:${this.entries.length + 1}`;
    this.entries.push({ id, ...entry });
    return id;
  };
  finish = (id: string) => {
    this.entries = this.entries.map((entry) => (entry.id === id ? { ...entry, pending: false } : entry));
  };
  remove = (id: string) => {
    this.entries = this.entries.filter((entry) => entry.id !== id);
  };
}

function setUp() {
  const native = new FakeNative();
  const files = new Map<string, DescribedFile>();
  const journal = new Descriptions();
  const api = {
    fileState: async (id: string) => ({ file: { ...files.get(id)! }, deleted: false }),
    updateFile: vi.fn(async (id: string, changes: { description: string | null }) => {
      files.get(id)!.description = changes.description;
    }),
    confirmProtectedRename: vi.fn(async () => {}),
  };
  const runtime = new ToolRuntime({
    native: native.call,
    api: new FakeCloud(),
    transfers: new FakeTransfers(),
    userId: "u",
    privacyOf: async () => "standard",
    descriptions: { api, journal },
  });
  const add = (id: string, extra: Partial<DescribedFile> = {}) =>
    files.set(id, { id, name: `${id}.pdf`, size: 1, encrypted: false, privacyLevel: "standard", protected: false, description: "old", ...extra });
  return { native, files, journal, api, runtime, add };
}

const signal = () => new AbortController().signal;
const context = () => ({ operationId: "op", uploadQueue: new ConcurrencyLimiter(6), waitingForUpload: () => {}, progressed: () => {}, journal: () => {} });
const approveAll = (item: PreparedItem) => ({
  selected: [item.action.id, ...(item.metadata ?? []).map((row) => row.id)],
  trashOriginals: false,
  secondConfirmed: [],
});

describe("tags of local files", () => {
  it.each([
    [["Red\n6"], ["Work"], [], ["Red\n6", "Work\n0"]],
    [["Red\n6", "Work\n0"], ["Work"], ["Red"], ["Work\n0"]],
    [[], ["A", "A"], [], ["A\n0"]],
  ])("%j + %j - %j gives %j", (current, add, remove, after) => {
    expect(tagsAfter(current, add, remove)).toEqual(after);
  });

  it("writes the approved rows only while each file is unchanged", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u", { kind: "folder" });
    for (const name of ["a", "b", "c"]) native.add(`/home/u/${name}.txt`);
    native.add("/home/u/F", { kind: "folder" });
    native.tags.set("/home/u/a.txt", ["Red\n6"]);
    const row = (path: string) => ({ path, add: ["Work"], remove: ["Red"] });
    const call = {
      id: "t",
      name: "set_finder_tags",
      input: { items: [row("/home/u/a.txt"), row("/home/u/a.txt"), row("/home/u/F"), row("/home/u/b.txt"), row("/home/u/c.txt")] },
    };
    const item = await runtime.prepare(call, signal());
    expect(item.metadata!.map((one) => one.error)).toEqual([undefined, "invalid_request", "assistant_path_denied", undefined, undefined]);
    expect(item.metadata![0]).toMatchObject({ before: "Red", after: "Work" });
    native.touch("/home/u/b.txt");
    const decision = approveAll(item);
    decision.selected = decision.selected.filter((id) => id !== "t:4");
    const result = await runtime.execute(item, signal(), decision, context());
    const rows = (result.value as { metadata: { error?: string; skipped?: true }[] }).metadata;
    expect(rows.map((one) => one.error ?? (one.skipped ? "skipped" : "done"))).toEqual([
      "done",
      "invalid_request",
      "assistant_path_denied",
      "assistant_file_changed",
      "skipped",
    ]);
    expect(native.tags.get("/home/u/a.txt")).toEqual(["Work\n0"]);
    expect(result.journalIds).toHaveLength(1);
  });
});

describe("descriptions", () => {
  it("refuses private files, journals the change and undoes it", async () => {
    const { add, files, journal, runtime } = setUp();
    add("f1");
    add("f2", { privacyLevel: "private" });
    const item = await runtime.prepare(
      { id: "d", name: "set_descriptions", input: { items: [{ fileId: "f1", description: "new" }, { fileId: "f2", description: "x" }] } },
      signal(),
    );
    expect(item.metadata!.map((row) => row.error)).toEqual([undefined, "processing_not_allowed"]);
    const result = await runtime.execute(item, signal(), approveAll(item), context());
    expect(files.get("f1")!.description).toBe("new");
    expect(journal.entries).toMatchObject([{ fileId: "f1", before: "old", after: "new", pending: false }]);
    await runtime.undoDescription(result.journalIds![0]!);
    expect(files.get("f1")!.description).toBe("old");
    expect(journal.entries).toEqual([]);
  });

  it("refuses a description changed after the card, and asks once for protected files", async () => {
    const { add, files, api, runtime } = setUp();
    add("f1", { protected: true });
    add("f2", { protected: true });
    const item = await runtime.prepare(
      { id: "d", name: "set_descriptions", input: { items: [{ fileId: "f1", description: "new" }, { fileId: "f2", description: "" }] } },
      signal(),
    );
    files.get("f1")!.description = "someone else's";
    const result = await runtime.execute(item, signal(), approveAll(item), context());
    expect(api.confirmProtectedRename).toHaveBeenCalledTimes(1);
    expect((result.value as { metadata: { error?: string }[] }).metadata.map((row) => row.error)).toEqual(["assistant_file_changed", undefined]);
    expect(files.get("f2")!.description).toBeNull();
  });
});

describe("limits and stops while describing", () => {
  it("answers assistant_history_full when the description journal is full", async () => {
    const { journal, runtime, add, api } = setUp();
    add("f1");
    journal.record = () => {
      throw new AssistantError("assistant_history_full");
    };
    const item = await runtime.prepare({ id: "d", name: "set_descriptions", input: { items: [{ fileId: "f1", description: "new" }] } }, signal());
    const result = await runtime.execute(item, signal(), approveAll(item), context());
    expect(result.value).toMatchObject({ metadata: [{ error: "assistant_history_full" }] });
    expect(api.updateFile).not.toHaveBeenCalled();
  });

  it.each([
    ["a stop", new AssistantError("assistant_stopped"), true],
    ["a time-out", new AssistantError("assistant_tool_timeout"), false],
  ])("%s while preparing description rows ends the preparation", async (_name, reason, abort) => {
    const { runtime, api, add } = setUp();
    add("f1");
    const controller = new AbortController();
    api.fileState = async () => {
      if (abort) controller.abort(reason);
      throw reason;
    };
    const prepared = runtime.prepare({ id: "d", name: "set_descriptions", input: { items: [{ fileId: "f1", description: "new" }] } }, controller.signal);
    await expect(prepared).rejects.toBe(reason);
  });

  it.each([
    ["a stop", new AssistantError("assistant_stopped"), true],
    ["a time-out", new AssistantError("assistant_tool_timeout"), false],
  ])("%s while preparing tag rows ends the preparation", async (_name, reason, abort) => {
    const { runtime, native } = setUp();
    native.add("/home/u/a.txt");
    const controller = new AbortController();
    Object.assign(native, {
      assistant_tags: () => {
        if (abort) controller.abort(reason);
        throw reason;
      },
    });
    const prepared = runtime.prepare({ id: "t", name: "set_finder_tags", input: { items: [{ path: "/home/u/a.txt", add: ["Work"], remove: [] }] } }, controller.signal);
    await expect(prepared).rejects.toBe(reason);
  });
});
