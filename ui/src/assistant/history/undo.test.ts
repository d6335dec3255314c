import { describe, expect, it, vi } from "vitest";
import { ConcurrencyLimiter } from "../../transfers/limiter";
import { AssistantPartialAction } from "../errors";
import type { Decision, PreparedItem } from "../loop/plan";
import { toolResult } from "../loop/results";
import { ToolRuntime } from "../tools/runtime";
import { FakeCloud, FakeTransfers } from "../tools/testing/fakeCloud";
import { FakeNative } from "../tools/testing/fakeNative";
import { canUndoTask, changeTasks, planUndo, recentChanges, type ChangeTask, type ExecutedPlan, type JournalEntry } from "./changes";
import { executeUndo, undoCard, undoNewest, type SingleUndoHandlers, type UndoDependencies } from "./undo";

const signal = () => new AbortController().signal;
const context = () => ({
  operationId: "op",
  uploadQueue: new ConcurrencyLimiter(6),
  waitingForUpload: () => {},
  progressed: () => {},
  journal: () => {},
});
const approveAll = (item: PreparedItem): Decision => ({
  selected: [item.action.id, ...(item.renames ?? []).map((row) => row.id), ...(item.children ?? []).map((child) => child.id)],
  trashOriginals: true,
  secondConfirmed: [],
});
const codeOf = (promise: Promise<unknown>) =>
  promise.then(
    () => "resolved",
    (error: unknown) => (typeof error === "string" ? error : (error as { code: string }).code),
  );

function setUp() {
  const native = new FakeNative();
  const cloud = new FakeCloud();
  const transfers = new FakeTransfers(cloud);
  const runtime = new ToolRuntime({ native: native.call, api: cloud, transfers, userId: "u", privacyOf: async () => "standard" });
  native.add("/home/u", { kind: "folder" });
  return { native, cloud, transfers, runtime };
}

// Prepares, approves and executes calls as one card, and keeps the plan.
async function card(runtime: ToolRuntime, calls: { id: string; name: string; input: Record<string, unknown> }[], createdAt: number, taskId = "task-1") {
  const plan: ExecutedPlan = { id: `plan-${createdAt}`, createdAt, items: [], results: [], journal: [], taskId, taskTitle: "Tidy" };
  for (const call of calls) {
    const item = await runtime.prepare(call, signal());
    if (call.name === "trash_local" && !item.verified) item.awaitingUpload = true;
    const result = await runtime.execute(item, signal(), approveAll(item), context());
    plan.items.push(item);
    plan.results.push(toolResult(call.id, result.value, result.isError === true));
    plan.journal.push(...(result.journalIds ?? []), ...(result.journalId !== undefined ? [result.journalId] : []));
  }
  return plan;
}

function undoDeps(native: FakeNative, runtime: ToolRuntime, plans: ExecutedPlan[]): UndoDependencies {
  return {
    journal: async () => native.assistant_journal(),
    undoEntry: async (entry) => {
      await native.call("assistant_undo", { id: entry.id });
    },
    restore: (item, decision, inner) => runtime.execute(item, inner, decision, context()),
    saveProgress: async (_task, stepId) => {
      for (const plan of plans) plan.undoProgress = [...(plan.undoProgress ?? []), stepId];
    },
    finish: async () => {
      for (const plan of plans) plan.undoneAt = 99;
    },
  };
}

const undoCall = { id: "undo", name: "undo_changes", input: { taskId: "task-1" } };
const planOf = (task: ChangeTask, native: FakeNative, runtime: ToolRuntime) => () =>
  planUndo(task, native.assistant_journal(), (action) => runtime.prepare({ ...action, input: { ...action.input } }, signal()));

describe("undoing a whole task", () => {
  it("downloads an uploaded original that went to the Trash back under its own name", async () => {
    const { native, runtime, transfers } = setUp();
    native.add("/home/u/Desk", { kind: "folder" });
    native.add("/home/u/Desk/a.txt");
    const plan = await card(
      runtime,
      [
        { id: "up", name: "upload", input: { sourcePath: "/home/u/Desk/a.txt", folderId: "" } },
        { id: "tr", name: "trash_local", input: { path: "/home/u/Desk/a.txt" } },
      ],
      1,
    );
    expect(native.trash).toEqual(["/home/u/Desk/a.txt"]);
    expect(native.files.has("/home/u/Desk/a.txt")).toBe(false);
    const [task] = changeTasks([{ plans: [plan] }]);
    expect(canUndoTask(task, native.assistant_journal())).toBe(true);
    const item = await undoCard(undoCall, task, planOf(task!, native, runtime));
    const result = await executeUndo(item, approveAll(item), undoDeps(native, runtime, [plan]), signal());
    expect(transfers.downloads.at(-1)).toMatchObject({ name: "a.txt", location: "/home/u/Desk" });
    expect(result.value).toMatchObject({ undoneTask: "task-1", undoneCount: 1 });
    expect(plan.undoneAt).toBe(99);
  });

  it("refuses a task whose changes are not the newest", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/a.txt");
    native.add("/home/u/b.txt");
    const first = await card(runtime, [{ id: "r1", name: "rename_local", input: { items: [{ path: "/home/u/a.txt", newName: "c.txt" }] } }], 1);
    runtime.beginTurn();
    await card(runtime, [{ id: "r2", name: "rename_local", input: { items: [{ path: "/home/u/b.txt", newName: "d.txt" }] } }], 2, "task-2");
    const [task] = changeTasks([{ plans: [first] }]);
    expect(canUndoTask(task, native.assistant_journal())).toBe(false);
    expect(await codeOf(planOf(task!, native, runtime)())).toBe("assistant_undo_order");
  });

  it("refuses to restore over an original that a journalled change moved", async () => {
    const { runtime } = setUp();
    const plan: ExecutedPlan = {
      id: "p",
      createdAt: 1,
      taskId: "task-1",
      journal: ["j-1"],
      items: [
        { action: { id: "up", name: "upload", input: {} }, label: "/home/u/a.txt", destination: "Velun", size: 1 },
        { action: { id: "tr", name: "trash_local", input: {} }, label: "/home/u/a.txt", destination: "Trash", size: 1 },
      ],
      results: [
        toolResult("up", { uploaded: [{ path: "/home/u/a.txt", fileId: "f-1" }] }),
        toolResult("tr", { trashed: "a.txt" }),
      ],
    };
    const journal: JournalEntry[] = [{ id: "j-1", from: "/home/u/a.txt", to: "/home/u/Old/a.txt", createdAt: 1 }];
    const [task] = changeTasks([{ plans: [plan] }]);
    expect(await codeOf(planUndo(task!, journal, (action) => runtime.prepare(action, signal())))).toBe("assistant_undo_restore_overlap");
  });

  it("stops after two of five steps with the count, and the next undo does the other three", async () => {
    const { native, runtime } = setUp();
    const names = ["a", "b", "c", "d", "e"];
    for (const name of names) native.add(`/home/u/${name}.txt`);
    const items = names.map((name) => ({ path: `/home/u/${name}.txt`, newName: `${name}2.txt` }));
    const plan = await card(runtime, [{ id: "r", name: "rename_local", input: { items } }], 1);
    const [task] = changeTasks([{ plans: [plan] }]);
    const controller = new AbortController();
    const deps = undoDeps(native, runtime, [plan]);
    deps.progress = (done) => {
      if (done === 2) controller.abort();
    };
    const item = await undoCard(undoCall, task, planOf(task!, native, runtime));
    expect(item.children).toHaveLength(5);
    const error = await executeUndo(item, approveAll(item), deps, controller.signal).catch((failure: unknown) => failure);
    expect((error as AssistantPartialAction).details).toMatchObject({ undoneCount: 2, incomplete: true });

    const [again] = changeTasks([{ plans: [plan] }]);
    const rest = await undoCard(undoCall, again, planOf(again!, native, runtime));
    expect(rest.children).toHaveLength(3);
    const result = await executeUndo(rest, approveAll(rest), undoDeps(native, runtime, [plan]), signal());
    expect(result.value).toMatchObject({ undoneCount: 3 });
    expect(names.every((name) => native.files.has(`/home/u/${name}.txt`))).toBe(true);
  });

  it("undoes a task whole or not at all", async () => {
    const { native, runtime } = setUp();
    native.add("/home/u/a.txt");
    const plan = await card(runtime, [{ id: "r", name: "rename_local", input: { items: [{ path: "/home/u/a.txt", newName: "b.txt" }] } }], 1);
    const [task] = changeTasks([{ plans: [plan] }]);
    const item = await undoCard(undoCall, task, planOf(task!, native, runtime));
    const partial = { ...approveAll(item), selected: [item.action.id] };
    expect(await codeOf(executeUndo(item, partial, undoDeps(native, runtime, [plan]), signal()))).toBe("assistant_invalid_decision");
  });
});

describe("a share-only task", () => {
  const sharePlan: ExecutedPlan = {
    id: "p",
    createdAt: 5,
    taskId: "task-1",
    taskTitle: "Share",
    journal: ["share:00000000-0000-4000-8000-000000000001"],
    items: [{ action: { id: "s", name: "create_share", input: {} }, label: "a.pdf", destination: "Link", size: 1 }],
    results: [toolResult("s", { shared: "a.pdf" })],
  };
  const journal: JournalEntry[] = [{ id: "share:00000000-0000-4000-8000-000000000001", from: "a.pdf", to: "Create link", createdAt: 5 }];

  it("is undone whole through its journal entry, unless the entry was never written; its single undo revokes the link", async () => {
    const [task] = changeTasks([{ plans: [sharePlan] }]);
    expect(recentChanges([task!], journal)[0]).toMatchObject({ cards: 1, changes: 1, canUndo: true, undoneAt: null });
    expect((await planUndo(task!, journal, () => Promise.reject(new Error("none")))).steps.map((step) => step.id)).toEqual([`journal:${journal[0]!.id}`]);
    // The link was made but its journal entry could not be written: nothing would revoke it.
    const unjournalled: ExecutedPlan = {
      ...sharePlan,
      journal: ["j-1"],
      items: [{ action: { id: "l", name: "rename_local", input: {} }, label: "Names", destination: "", size: 1 }, ...sharePlan.items],
      results: [toolResult("l", { renamed: [{ name: "b.txt" }] }), toolResult("s", { completed: { publicRef: "r" }, error: "storage" }, true)],
    };
    const [lost] = changeTasks([{ plans: [unjournalled] }]);
    const renameEntry = { id: "j-1", from: "/home/u/a.txt", to: "/home/u/b.txt", createdAt: 5 };
    expect(await codeOf(planUndo(lost!, [renameEntry], () => Promise.reject(new Error("none"))))).toBe("assistant_undo_unavailable");
    const handlers: SingleUndoHandlers = {
      description: vi.fn(),
      inbox: vi.fn(),
      uploadRequest: vi.fn(),
      share: vi.fn(async () => {}),
      native: vi.fn(),
    };
    let entries = [...journal];
    const count = await undoNewest(
      async () => entries,
      { ...handlers, share: async (id) => {
        await handlers.share(id, signal());
        entries = [];
      } },
      signal(),
    );
    expect(count).toBe(1);
    expect(handlers.share).toHaveBeenCalledWith(journal[0]!.id, expect.anything());
    expect(handlers.native).not.toHaveBeenCalled();
  });
});

describe("a task with a partly failed cloud change", () => {
  const renameEntry: JournalEntry = { id: "j-1", from: "/home/u/a.txt", to: "/home/u/b.txt", createdAt: 5 };
  const local = { action: { id: "l", name: "rename_local", input: {} }, label: "Names", destination: "", size: 1 };
  const planWith = (item: ExecutedPlan["items"][number], value: unknown): ExecutedPlan => ({
    id: "p",
    createdAt: 5,
    taskId: "task-1",
    taskTitle: "Tidy",
    journal: ["j-1"],
    items: [local, item],
    results: [toolResult("l", { renamed: [{ name: "b.txt" }] }), toolResult(item.action.id, value, true)],
  });

  it.each([
    [
      "a cloud rename that renamed some items",
      { action: { id: "c", name: "rename_cloud", input: {} }, label: "Velun", destination: "", size: 1 },
      { renamed: [{ name: "x.txt" }, { name: "y.txt", error: "name_conflict" }], targets: [{ name: "x.txt", itemId: "i", folderId: null }] },
      "assistant_undo_unavailable",
    ],
    [
      "a cloud folder whose parents were made before it failed",
      { action: { id: "c", name: "create_folder", input: { location: "cloud" } }, label: "x", destination: "", size: 0 },
      { completed: { createdFolders: [{ id: "f", name: "New", parentId: null }], folderCount: 1 }, error: "network" },
      "assistant_undo_cloud_folder",
    ],
  ] as const)("is not undone while %s remains", async (_name, item, value, code) => {
    const [task] = changeTasks([{ plans: [planWith(item as never, value)] }]);
    expect(await codeOf(planUndo(task!, [renameEntry], () => Promise.reject(new Error("none"))))).toBe(code);
  });

  it("a cloud rename that changed nothing does not stand in the way", async () => {
    const item = { action: { id: "c", name: "rename_cloud", input: {} }, label: "Velun", destination: "", size: 1 };
    const [task] = changeTasks([{ plans: [planWith(item, { renamed: [{ name: "y.txt", error: "name_conflict" }], targets: [] })] }]);
    expect((await planUndo(task!, [renameEntry], () => Promise.reject(new Error("none")))).steps.map((step) => step.id)).toEqual(["journal:j-1"]);
  });
});
