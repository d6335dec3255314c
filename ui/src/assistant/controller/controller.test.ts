import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { catalogue, errorMessage } from "../../i18n";
import type { ContentBlock, Message } from "../contract/messages";
import { resultValue, type ToolResultBlock } from "../loop/results";
import { taskProgressFor } from "../taskProgress";
import type { PreparedItem } from "../loop/plan";
import { call, deferred, reply, setUp, slowRun, textReply, texts, until } from "./testing/harness";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

const codeOf = (error: unknown) => (error as { code?: string } | null)?.code;

async function ready(setup = setUp()) {
  await setup.controller.initialize();
  await until(() => setup.controller.getSnapshot().ready, "ready");
  return setup;
}

const rename = (id = "toolu_rename", path = "/home/u/a.txt", newName = "b.txt") =>
  call("rename_local", { items: [{ path, newName }] }, id);

type Setup = Awaited<ReturnType<typeof ready>>;

// Sends a request whose first reply renames a.txt and waits for its card.
async function renameCard({ controller, native, model }: Setup, ...after: Parameters<typeof model.script>[1][]) {
  native.add("/home/u/a.txt");
  model.script("rename a", reply([rename()]), ...after);
  controller.send("rename a");
  await until(() => controller.getSnapshot().plan !== null, "plan");
  return controller.getSnapshot().plan!;
}


// Every id of a card's items and rows.
const everything = (plan: { items: PreparedItem[] }) =>
  plan.items.flatMap((item) => [item.action.id, ...(item.renames ?? []).map((row) => row.id), ...(item.children ?? []).map((row) => row.id)]);

describe("the controller's runs", () => {
  it("opens the session, starts with one conversation and ends in exactly one assistant_close", async () => {
    const setup = await ready();
    const { controller, native, model } = setup;
    native.add("/home/u/a.txt");
    model.script("rename a", reply([rename()]));
    expect(controller.getSnapshot().conversations).toHaveLength(1);
    expect(controller.send("rename a")).toBe(true);
    await until(() => controller.getSnapshot().plan !== null, "plan");
    const first = controller.dispose();
    expect(controller.dispose()).toBe(first);
    await first;
    expect(native.closes).toBe(1);
    const cancels = native.calls.filter((one) => one.command === "assistant_cancel");
    expect(cancels).toHaveLength(1);
    expect(cancels[0]!.args).toEqual({ activityId: expect.any(String) });
    // The interrupted run was saved with its pending action.
    const stored = JSON.parse(setup.storage.getItem("velun.assistant.user-1")!) as { runState?: string; remaining?: unknown[] }[];
    expect(stored[0]!.runState).toBe("interrupted");
    expect(stored[0]!.remaining).toHaveLength(1);
  });

  it("reports a close that failed, as it may have left a consent unforgotten", async () => {
    const { controller, native } = await ready();
    native.failures.set("assistant_close", "file_io");
    const closing = controller.dispose();
    await expect(closing).rejects.toBe("file_io");
    await expect(controller.dispose()).rejects.toBe("file_io");
    expect(native.closes).toBe(0);
    expect(native.calls.filter((one) => one.command === "assistant_close")).toHaveLength(1);
  });

  it("replaces a waiting plan by a new request, and refuses a late decision for it", async () => {
    const setup = await ready();
    const { controller, native } = setup;
    const old = await renameCard(setup, textReply("second answer"));

    expect(controller.send("no, something else")).toBe(true);
    await until(() => !controller.getSnapshot().busy && controller.getSnapshot().conversations[0]!.messages.length >= 6, "second run");

    const conversation = controller.getSnapshot().conversations[0]!;
    expect(texts(conversation.messages)).toEqual([
      "user:rename a",
      "assistant:tool_use",
      "user:tool_result",
      `assistant:${catalogue().assistantPolish.planReplaced}`,
      "user:no, something else",
      "assistant:second answer",
    ]);
    const [executed] = conversation.completed!;
    expect(executed).toMatchObject({ cancelled: true, replaced: true });
    expect(native.calls.some((one) => one.command === "assistant_execute")).toBe(false);

    expect(await controller.decide(old.id, [old.items[0]!.action.id], false)).toBe(false);
    expect(codeOf(controller.getSnapshot().error)).toBe("assistant_plan_expired");
    expect(native.calls.some((one) => one.command === "assistant_permit")).toBe(false);
    expect(native.files.has("/home/u/a.txt")).toBe(true);
  });

  it("runs an approved plan once and records the executed plan in the history", async () => {
    const setup = await ready();
    const { controller, native } = setup;
    const plan = await renameCard(setup, textReply("renamed"));
    const selected = everything(plan);
    expect(await controller.decide(plan.id, selected, false)).toBe(true);
    expect(await controller.decide(plan.id, selected, false)).toBe(false);
    await until(() => !controller.getSnapshot().busy, "end");
    expect(native.files.has("/home/u/b.txt")).toBe(true);
    expect(native.calls.filter((one) => one.command === "assistant_execute")).toHaveLength(1);
    const batches = native.calls.filter((one) => one.command === "assistant_source_batch").map((one) => one.args!.active);
    expect(batches).toEqual([true, false]);
    const tasks = controller.getChangeTasks();
    expect(tasks).toHaveLength(1);
    expect(tasks[0]!.title).toBe("rename a");
  });

  it("refuses a selection that is not part of the plan", async () => {
    const setup = await ready();
    const { controller } = setup;
    const plan = await renameCard(setup);
    expect(await controller.decide(plan.id, ["someone-else"], false)).toBe(false);
    expect(codeOf(controller.getSnapshot().error)).toBe("assistant_invalid_decision");
    expect(controller.getSnapshot().plan).toBe(plan);
    await controller.dispose();
  });

  it("keeps the late messages of a stopped tool turn before the stop marker", async () => {
    const { controller, native, model } = await ready();
    native.add("/home/u/a.txt");
    model.script("rename a", reply([rename()], "I will rename it"));
    controller.send("rename a");
    await until(() => controller.getSnapshot().plan !== null, "plan");
    controller.stop();
    expect(codeOf(controller.getSnapshot().error)).toBe("assistant_stopped");
    await until(() => controller.getSnapshot().conversations[0]!.messages.length === 4, "late messages");
    const conversation = controller.getSnapshot().conversations[0]!;
    expect(texts(conversation.messages)).toEqual([
      "user:rename a",
      "assistant:I will rename it+tool_use",
      "user:tool_result",
      `assistant:${errorMessage(codeOf(controller.getSnapshot().error))}`,
    ]);
    expect(conversation.runState).toBe("interrupted");
    expect(conversation.remaining!.map((action) => action.name)).toEqual(["rename_local"]);
    expect(native.files.has("/home/u/a.txt")).toBe(true);
  });

  it("blanks document text read before a consent was withdrawn, before the next request", async () => {
    const { controller, native, model } = await ready();
    native.add("/home/u/docs", { kind: "folder" });
    native.add("/home/u/docs/a.txt");
    native.texts.set("/home/u/docs/a.txt", { kind: "text", chars: 6, text: "secret" });
    native.sources.set("/home/u/docs/a.txt", []);
    model.script(
      "read a",
      reply([call("read_local_text", { path: "/home/u/docs/a.txt" })]),
      async () => {
        await controller.setContentConsent("/home/u/docs", false);
        return textReply("summary");
      },
    );
    controller.send("read a");
    await until(() => !controller.getSnapshot().busy, "end");
    const [first, second] = model.requests;
    expect(JSON.stringify(first!.messages)).not.toContain("secret");
    const sent = JSON.stringify(second!.messages);
    expect(sent).not.toContain("secret");
    expect(sent).not.toContain("/home/u/docs/a.txt");
    const stored = JSON.stringify(controller.getSnapshot().conversations[0]!.messages);
    expect(stored).not.toContain("secret");
    expect(native.calls.some((one) => one.command === "assistant_content_consent" && one.args?.allowed === false)).toBe(true);
  });

  it("lets a second conversation that trashes wait for the first one's disk turn, naming it", async () => {
    const setup = await ready();
    const { controller, native, model } = setup;
    native.add("/home/u/a.txt");
    native.add("/home/u/b.txt");
    const gate = deferred();
    let held = false;
    setup.intercept(async (command, args) => {
      if (command !== "assistant_stat" || args?.path !== "/home/u/a.txt") return;
      held = true;
      await gate.promise;
    });
    model.script("trash a", reply([call("trash_local", { path: "/home/u/a.txt" }, "toolu_a")]));
    model.script("trash b", reply([call("trash_local", { path: "/home/u/b.txt" }, "toolu_b")]));
    controller.send("trash a");
    const first = controller.getSnapshot().current!;
    await until(() => held, "first preparation");
    controller.newConversation();
    controller.send("trash b");
    await until(() => controller.getSnapshot().queued, "queued");
    expect(controller.getSnapshot().waitingFor).toEqual({ id: first, title: "trash a" });
    expect(controller.getSnapshot().workingIds).toHaveLength(2);

    gate.resolve();
    await until(() => controller.getSnapshot().plan !== null, "second plan");
    expect(controller.getSnapshot().queued).toBe(false);
    expect(controller.getSnapshot().waitingFor).toBeNull();
    await controller.dispose();
  });

  it("refuses the 101st conversation with assistant_history_full", async () => {
    const { controller } = await ready();
    for (let index = 1; index < 100; index++) controller.newConversation();
    expect(controller.getSnapshot().conversations).toHaveLength(100);
    const current = controller.getSnapshot().current;
    controller.newConversation();
    expect(controller.getSnapshot().conversations).toHaveLength(100);
    expect(controller.getSnapshot().current).toBe(current);
    expect(codeOf(controller.getSnapshot().error)).toBe("assistant_history_full");
  });

  it.each([
    { name: "blank text", text: "   ", accepted: false },
    { name: "text over 10,000 characters", text: "x".repeat(10_001), accepted: false },
    { name: "a normal request", text: "hello", accepted: true },
  ])("send of $name is accepted: $accepted", async ({ text, accepted }) => {
    const { controller } = await ready();
    expect(controller.send(text)).toBe(accepted);
    await controller.dispose();
  });

  it("refuses a second message while a run works without a plan", async () => {
    const setup = await ready();
    const { controller } = setup;
    const gate = await slowRun(setup);
    expect(controller.send("again")).toBe(false);
    gate.resolve();
    await until(() => !controller.getSnapshot().busy, "end");
  });

  it("defers saving by a second while a run goes on, and saves at once when it ends", async () => {
    const setup = await ready();
    const { controller, storage } = setup;
    const gate = await slowRun(setup);
    const writes = vi.spyOn(storage, "setItem");
    controller.rename(controller.getSnapshot().current!, "Renamed");
    expect(writes).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(999);
    expect(writes).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toHaveBeenCalledTimes(1);
    gate.resolve();
    await until(() => !controller.getSnapshot().busy, "end");
    expect(JSON.parse(storage.getItem("velun.assistant.user-1")!)[0].messages).toHaveLength(2);
  });

  it("retries a busy journal read with a growing pause", async () => {
    const setup = await ready();
    const { controller, native } = setup;
    const reads = () => native.calls.filter((one) => one.command === "assistant_journal").length;
    const before = reads();
    native.failures.set("assistant_journal", "assistant_disk_busy");
    controller.refreshJournal();
    await vi.advanceTimersByTimeAsync(1_500);
    const during = reads() - before;
    expect(during).toBeGreaterThan(1);
    native.failures.delete("assistant_journal");
    await until(() => controller.getSnapshot().journalReady, "journal ready", 10_000);
  });

  it("steers an upload of invoices to Faktury and blocks what is not a document", async () => {
    const { controller, native, model, cloud } = await ready();
    native.add("/home/u/f1.pdf");
    native.add("/home/u/photo.jpg");
    cloud.addFolder("Faktury");
    model.script(
      "Wrzuć faktury z pulpitu",
      reply([
        call("upload", { sourcePath: "/home/u/f1.pdf", folderId: "" }, "toolu_1"),
        call("upload", { sourcePath: "/home/u/photo.jpg", folderId: "" }, "toolu_2"),
      ]),
    );
    controller.send("Wrzuć faktury z pulpitu");
    await until(() => controller.getSnapshot().plan !== null, "plan");
    const [pdf, photo] = controller.getSnapshot().plan!.items;
    expect(pdf!.action.input.folderId).toBe("Faktury");
    expect(pdf!.blockedReason).toBeUndefined();
    expect(photo!.blockedReason).toBe(catalogue().round2bResults.documentsOnly);
    expect(controller.getSnapshot().plan!.changeUploadDestination).toBeTypeOf("function");
    await controller.dispose();
  });
});

describe("the controller's notifications", () => {
  it("sends one waiting notification for a run that shows a plan and then a question", async () => {
    const setup = await ready();
    const { controller, adapter, notifications } = setup;
    const plan = await renameCard(setup, reply([call("ask_user", { question: "Which?", options: "x\ny" }, "toolu_q")]));
    await controller.decide(plan.id, everything(plan), false);
    await until(() => controller.getSnapshot().question !== null, "question");
    await notifications.settled();
    const waiting = notifications.getSnapshot().filter((event) => event.kind === "waiting");
    expect(waiting).toHaveLength(1);
    expect(waiting[0]!.waitingFor).toBe("plan");
    expect(adapter.sent).toHaveLength(1);
    expect(adapter.sent[0]!.body).toBe(catalogue().assistantNotifications.planWaitingBody);
    controller.answer("x");
    await until(() => !controller.getSnapshot().busy, "end");
  });

  it("notifies a finished plan with its counts", async () => {
    const setup = await ready();
    const { controller, adapter, notifications } = setup;
    const plan = await renameCard(setup, textReply("renamed"));
    await controller.decide(plan.id, everything(plan), false);
    await until(() => !controller.getSnapshot().busy, "end");
    await notifications.settled();
    const done = notifications.getSnapshot().find((event) => event.kind === "done");
    expect(done?.counts).toEqual({ done: 1, skipped: 0, failed: 0 });
    expect(adapter.sent.at(-1)!.title).toBe(catalogue().assistantNotifications.doneTitle);
  });
});

// The plain texts of tool results, for assertions on what the model saw.
export function resultTexts(messages: readonly Message[]): unknown[] {
  return messages.flatMap((message) =>
    Array.isArray(message.content)
      ? (message.content as ContentBlock[])
          .filter((block) => block.type === "tool_result")
          .map((block) => resultValue(block as unknown as ToolResultBlock))
      : [],
  );
}

describe("a whole conversation on the native fake", () => {
  it("lists a granted folder, renames on approval, and undoes it: the files are as before", async () => {
    const { controller, native, model } = await ready();
    native.add("/home/u/Docs", { kind: "folder" });
    native.add("/home/u/Docs/a.txt");
    native.add("/home/u/Docs/keep.txt");
    model.script(
      "tidy Docs",
      reply([call("list_local", { path: "/home/u/Docs", cursor: "" }, "toolu_list")]),
      reply([rename("toolu_rename", "/home/u/Docs/a.txt", "notes.txt")]),
      textReply("Renamed."),
    );
    const before = [...native.files.keys()].sort();
    controller.send("tidy Docs");
    await until(() => controller.getSnapshot().plan !== null, "plan");
    const plan = controller.getSnapshot().plan!;
    // The folder was listed whole: the card tells which of its files stay.
    expect(plan.keptFolder).toBe("/home/u/Docs");
    expect(plan.keptFiles).toEqual(["/home/u/Docs/keep.txt"]);
    await controller.decide(plan.id, everything(plan), false);
    await until(() => !controller.getSnapshot().busy, "end");
    expect(native.files.has("/home/u/Docs/notes.txt")).toBe(true);
    const executed = controller.getSnapshot().completed[0]!;
    expect(executed.keptFiles).toEqual(["/home/u/Docs/keep.txt"]);
    expect(executed.spaceBefore).toBe(1_000_000);

    await until(() => controller.getSnapshot().journalReady, "journal");
    const [task] = controller.getChangeTasks();
    expect(controller.canUndoTask(task!)).toBe(true);
    expect(await controller.undo(controller.getSnapshot().journal.map((entry) => entry.id))).toBe(1);
    expect([...native.files.keys()].sort()).toEqual(before);
    const batches = native.calls.filter((one) => one.command === "assistant_source_batch").map((one) => one.args!.active);
    expect(batches).toEqual([true, false, true, false]);
  });

  it("says whether a content protection repair went through, a failure kept as the error", async () => {
    const setup = await ready();
    const { controller } = setup;
    await expect(controller.repairContentProtection()).resolves.toBe(true);
    expect(controller.getSnapshot().error).toBeNull();
    const failure = new Error("repair_failed");
    setup.intercept((command) => {
      if (command === "assistant_content_repair") throw failure;
    });
    await expect(controller.repairContentProtection()).resolves.toBe(false);
    expect(controller.getSnapshot().error).toBe(failure);
    await controller.dispose();
  });

  it("keeps a card waiting and shows the failure when the no-copy confirmation cannot be asked", async () => {
    const setup = await ready();
    const { controller, native, model } = setup;
    native.add("/home/u/a.txt");
    model.script("trash a", reply([call("trash_local", { path: "/home/u/a.txt" }, "toolu_a")]));
    controller.send("trash a");
    await until(() => controller.getSnapshot().plan !== null, "plan");
    const plan = controller.getSnapshot().plan!;
    const failure = new Error("dialog_failed");
    setup.answerConfirmations(async () => {
      throw failure;
    });
    await expect(controller.decide(plan.id, everything(plan), true)).resolves.toBe(false);
    expect(setup.confirmations).toHaveLength(1);
    expect(controller.getSnapshot().plan?.id).toBe(plan.id);
    expect(controller.getSnapshot().error).toBe(failure);
    expect(native.files.has("/home/u/a.txt")).toBe(true);
    await controller.dispose();
  });

  it("undoes a whole task asked from the change history through a card in the chat", async () => {
    const setup = await ready();
    const { controller, native } = setup;
    const plan = await renameCard(setup, textReply("Renamed."));
    await controller.decide(plan.id, everything(plan), false);
    await until(() => !controller.getSnapshot().busy, "renamed");
    expect(native.files.has("/home/u/b.txt")).toBe(true);
    await until(() => controller.getSnapshot().journalReady, "journal");
    const [task] = controller.getChangeTasks();

    controller.show("changes");
    expect(controller.restorePlan(task!)).toBe(true);
    expect(controller.getSnapshot().view).toBe("chat");
    await until(() => controller.getSnapshot().plan !== null, "undo card");
    const card = controller.getSnapshot().plan!;
    expect(card.items[0]!.action).toMatchObject({ name: "undo_changes", input: { taskId: task!.id } });
    // One at a time: a second ask while this one waits does nothing.
    expect(controller.restorePlan(task!)).toBe(false);
    await controller.decide(card.id, everything(card), false);
    await until(() => !controller.getSnapshot().busy, "undone");
    expect(native.files.has("/home/u/a.txt")).toBe(true);
    expect(controller.getChangeTasks().find((one) => one.id === task!.id)?.undoneAt).toEqual(expect.any(Number));
  });

  it("re-prepares every upload of a card for another destination and rewrites the calls", async () => {
    const { controller, native, model, cloud } = await ready();
    native.add("/home/u/a.txt");
    cloud.addFolder("Inbox");
    model.script("upload a", reply([call("upload", { sourcePath: "/home/u/a.txt", folderId: "" }, "toolu_up")]));
    controller.send("upload a");
    await until(() => controller.getSnapshot().plan !== null, "plan");
    const plan = controller.getSnapshot().plan!;
    expect(await plan.changeUploadDestination!("Inbox")).toBe(true);
    const shown = controller.getSnapshot().plan!;
    expect(shown.id).toBe(plan.id);
    expect(shown.items[0]!.action.input.folderId).toBe("Inbox");
    controller.cancelPlan(shown.id);
    await until(() => !controller.getSnapshot().busy, "end");
    const stored = JSON.stringify(controller.getSnapshot().conversations[0]!.messages);
    expect(stored).toContain('"folderId":"Inbox"');
    expect(controller.getSnapshot().completed[0]).toMatchObject({ cancelled: true });
  });

  it("keeps a task-progress row for a transferring plan while it runs, and removes it after", async () => {
    const setup = await ready();
    const { controller, native, model, transfers } = setup;
    native.add("/home/u/a.txt");
    const gate = deferred();
    const upload = transfers.uploadAssistant.bind(transfers);
    transfers.uploadAssistant = async (...args) => {
      await gate.promise;
      return upload(...args);
    };
    model.script("upload a", reply([call("upload", { sourcePath: "/home/u/a.txt", folderId: "" }, "toolu_up")]), textReply("done"));
    controller.send("upload a");
    await until(() => controller.getSnapshot().plan !== null, "plan");
    const plan = controller.getSnapshot().plan!;
    await controller.decide(plan.id, [plan.items[0]!.action.id], false);
    const rows = taskProgressFor(transfers);
    await until(() => rows.getSnapshot().length === 1, "progress row");
    expect(rows.getSnapshot()[0]).toMatchObject({ id: plan.id, direction: "upload", filesTotal: 1, filesDone: 0 });
    gate.resolve();
    await until(() => !controller.getSnapshot().busy, "end");
    expect(rows.getSnapshot()).toEqual([]);
  });
});

describe("late executions", () => {
  it("follows a change the loop gave up on and records its outcome in the executed plan", async () => {
    const setup = await ready();
    const { controller, native } = setup;
    const gate = deferred();
    let held = false;
    setup.intercept(async (command) => {
      if (command !== "assistant_execute" || held) return;
      held = true;
      await gate.promise;
    });
    const plan = await renameCard(setup, textReply("after"));
    await controller.decide(plan.id, everything(plan), false);
    await until(() => held, "execution");
    await vi.advanceTimersByTimeAsync(63_000);
    await until(() => controller.getSnapshot().completed.length === 1, "given up");
    const [given] = controller.getSnapshot().completed;
    expect(given!.results[0]!.is_error).toBe(true);
    expect(native.calls.some((one) => one.command === "assistant_cancel")).toBe(true);
    const revision = controller.getSnapshot().changesRevision;

    gate.resolve();
    await until(() => controller.getSnapshot().changesRevision > revision, "late outcome");
    expect(native.files.has("/home/u/b.txt")).toBe(true);
    expect(given!.results[0]!.is_error).toBeUndefined();
    expect(given!.journal).toHaveLength(1);
  });
});

describe("switching quality", () => {
  it.each([
    { name: "21 renames in one turn", files: 21, tool: "rename", expected: "high" },
    { name: "20 renames in one turn", files: 20, tool: "rename", expected: "standard" },
    { name: "a listing of 51 files", files: 51, tool: "list", expected: "high" },
    { name: "a listing of 50 files", files: 50, tool: "list", expected: "standard" },
  ])("$name leaves the conversation at $expected", async ({ files, tool, expected }) => {
    const { controller, native, model } = await ready();
    native.add("/home/u/many", { kind: "folder" });
    for (let index = 0; index < files; index++) native.add(`/home/u/many/f${index}.txt`);
    const items = Array.from({ length: files }, (_, index) => ({ path: `/home/u/many/f${index}.txt`, newName: `g${index}.txt` }));
    const first =
      tool === "rename"
        ? call("rename_local", { items }, "toolu_many")
        : call("list_local", { path: "/home/u/many", cursor: "" }, "toolu_many");
    model.script("many", reply([first]), textReply("ok"));
    controller.send("many");
    await until(() => controller.getSnapshot().plan !== null || !controller.getSnapshot().busy, "card or end");
    expect(controller.getSnapshot().conversations[0]!.quality).toBe(expected);
    await controller.dispose();
  });
});

describe("the live reply", () => {
  it("is cleared once the streamed answer is one of the messages, so the chat shows it once", async () => {
    const { controller, model } = await ready();
    model.script("hello", (request) => {
      request.onText("Cześć, w czym pomóc?");
      expect(controller.getSnapshot().text).toBe("Cześć, w czym pomóc?");
      return textReply("Cześć, w czym pomóc?");
    });
    controller.send("hello");
    await until(() => !controller.getSnapshot().busy, "the run's end");
    const snapshot = controller.getSnapshot();
    expect(snapshot.text).toBe("");
    const messages = snapshot.conversations.find((one) => one.id === snapshot.current)!.messages;
    expect(messages.at(-1)).toMatchObject({ role: "assistant", content: [{ type: "text", text: "Cześć, w czym pomóc?" }] });
  });
});
