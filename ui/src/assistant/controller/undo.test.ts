import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PreparedItem } from "../loop/plan";
import { call, deferred, reply, setUp, slowRun, textReply, until } from "./testing/harness";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

const everything = (plan: { items: PreparedItem[] }) =>
  plan.items.flatMap((item) => [item.action.id, ...(item.renames ?? []).map((row) => row.id), ...(item.children ?? []).map((row) => row.id)]);

// Three files renamed on one card: three journal entries.
async function renamedThree() {
  const setup = setUp();
  const { controller, native, model } = setup;
  await controller.initialize();
  await until(() => controller.getSnapshot().ready, "ready");
  for (const name of ["a", "b", "c"]) native.add(`/home/u/${name}.txt`);
  const items = ["a", "b", "c"].map((name) => ({ path: `/home/u/${name}.txt`, newName: `${name}2.txt` }));
  model.script("rename three", reply([call("rename_local", { items })]), textReply("Renamed."));
  controller.send("rename three");
  await until(() => controller.getSnapshot().plan !== null, "card");
  const plan = controller.getSnapshot().plan!;
  await controller.decide(plan.id, everything(plan), false);
  await until(() => !controller.getSnapshot().busy && controller.getSnapshot().journalReady, "renamed");
  return setup;
}

const undoCalls = (native: { calls: { command: string; args?: Record<string, unknown> }[] }) =>
  native.calls.filter((one) => one.command === "assistant_undo");

describe("the single undo", () => {
  it("is a run: busy while it works, the journal published after each step, stopped by Stop with assistant_cancel", async () => {
    const setup = await renamedThree();
    const { controller, native } = setup;
    const gates = [deferred(), deferred(), deferred()];
    let step = 0;
    setup.intercept(async (command) => {
      if (command === "assistant_undo") await gates[step++]!.promise;
    });
    const ids = controller.getSnapshot().journal.map((entry) => entry.id);
    const revision = controller.getSnapshot().changesRevision;
    const undoing = controller.undo(ids);
    await until(() => step === 1, "first step");
    expect(controller.getSnapshot().busy).toBe(true);
    expect(controller.getSnapshot().workingIds).toEqual([controller.getSnapshot().current]);
    gates[0]!.resolve();
    await until(() => step === 2, "second step");
    expect(controller.getSnapshot().journal).toHaveLength(2);
    expect(controller.getSnapshot().changesRevision).toBeGreaterThan(revision);
    controller.stop();
    expect(await undoing).toBe(1);
    // The step under way when stopped is waited for before the journal counts again.
    expect(controller.getSnapshot().journalReady).toBe(false);
    gates[1]!.resolve();
    await until(() => controller.getSnapshot().journalReady, "journal");
    expect(controller.getSnapshot().journal).toHaveLength(1);
    const activityId = undoCalls(native)[0]!.args!.activityId;
    expect(native.calls.filter((one) => one.command === "assistant_cancel").map((one) => one.args)).toEqual([{ activityId }]);
    expect(controller.getSnapshot().busy).toBe(false);
    expect((controller.getSnapshot().error as { code?: string } | null)?.code).toBe("assistant_stopped");
    expect(native.calls.filter((one) => one.command === "assistant_activity").map((one) => one.args!.active).slice(-2)).toEqual([true, false]);
  });

  it("gives up on a step that shows no progress for a minute, cancelling its activity", async () => {
    const setup = await renamedThree();
    const { controller, native } = setup;
    setup.intercept(async (command) => {
      if (command === "assistant_undo") await new Promise(() => {});
    });
    const undoing = controller.undo();
    await vi.advanceTimersByTimeAsync(62_500);
    expect(await undoing).toBe(0);
    expect((controller.getSnapshot().error as { code?: string } | null)?.code).toBe("assistant_tool_timeout");
    expect(native.calls.some((one) => one.command === "assistant_cancel")).toBe(true);
    expect(controller.getSnapshot().busy).toBe(false);
  });

  it("does nothing while a run works in the conversation", async () => {
    const setup = await renamedThree();
    const { controller, native } = setup;
    const gate = await slowRun(setup);
    expect(await controller.undo()).toBe(0);
    expect(undoCalls(native)).toEqual([]);
    gate.resolve();
  });
});

describe("the undo of a whole task in the chat", () => {
  it("is not cancelled by the idle limit while its steps go on", async () => {
    const setup = await renamedThree();
    const { controller, native } = setup;
    // Each step takes 40 s: more than a minute in all, never a minute without progress.
    setup.intercept(async (command) => {
      if (command === "assistant_undo") await new Promise((resolve) => setTimeout(resolve, 40_000));
    });
    const [task] = controller.getChangeTasks();
    expect(controller.restorePlan(task!)).toBe(true);
    await until(() => controller.getSnapshot().plan !== null, "undo card");
    const card = controller.getSnapshot().plan!;
    await controller.decide(card.id, everything(card), false);
    await until(() => !controller.getSnapshot().busy, "undone", 200_000);
    expect(undoCalls(native)).toHaveLength(3);
    expect(native.files.has("/home/u/a.txt") && native.files.has("/home/u/c.txt")).toBe(true);
    expect(native.calls.some((one) => one.command === "assistant_cancel")).toBe(false);
  });
});
