import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { call, deferred, reply, setUp, textReply, until } from "./testing/harness";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

async function twoRenames() {
  const setup = setUp();
  await setup.controller.initialize();
  await until(() => setup.controller.getSnapshot().ready, "ready");
  const { native, model } = setup;
  native.add("/home/u/a.txt");
  native.add("/home/u/c.txt");
  const first = call("rename_local", { items: [{ path: "/home/u/a.txt", newName: "b.txt" }] }, "toolu_a");
  const second = call("rename_local", { items: [{ path: "/home/u/c.txt", newName: "d.txt" }] }, "toolu_c");
  return { ...setup, first, second, script: (...after: Parameters<typeof model.script>[1][]) => model.script("rename both", reply([first, second]), ...after) };
}

const storedRemaining = (storage: Storage) => (JSON.parse(storage.getItem("velun.assistant.user-1")!) as { remaining?: unknown[] }[])[0]!.remaining ?? [];

describe("what is left for Resume when a round ends", () => {
  it.each([
    ["declined", (plan: { id: string }, controller: ReturnType<typeof setUp>["controller"]) => controller.cancelPlan(plan.id)],
    [
      "deselected",
      (plan: { id: string; items: { action: { id: string }; renames?: { id: string }[] }[] }, controller: ReturnType<typeof setUp>["controller"]) =>
        void controller.decide(plan.id, [plan.items[0]!.action.id, ...plan.items[0]!.renames!.map((row) => row.id)], false),
    ],
  ])("an action the user %s is not left over", async (_name, answer) => {
    const { controller, storage, script, native } = await twoRenames();
    script(textReply("as you wish"));
    controller.send("rename both");
    await until(() => controller.getSnapshot().plan !== null, "card");
    answer(controller.getSnapshot().plan!, controller);
    await until(() => !controller.getSnapshot().busy, "end");
    expect(controller.getSnapshot().remaining).toEqual([]);
    controller.save(true);
    expect(storedRemaining(storage)).toEqual([]);
    const before = native.calls.length;
    controller.resume();
    expect(controller.getSnapshot().busy).toBe(false);
    expect(native.calls.length).toBe(before);
  });

  it("a stop during the approved work does not leave the refused action over", async () => {
    const { controller, script, intercept } = await twoRenames();
    script();
    const gate = deferred();
    let held = false;
    intercept(async (command) => {
      if (command === "assistant_execute" && !held) {
        held = true;
        controller.stop();
        await gate.promise;
      }
    });
    controller.send("rename both");
    await until(() => controller.getSnapshot().plan !== null, "card");
    const plan = controller.getSnapshot().plan!;
    // Only the first is approved; the stop comes while it runs.
    await controller.decide(plan.id, [plan.items[0]!.action.id, ...plan.items[0]!.renames!.map((row) => row.id)], false);
    gate.resolve();
    await until(() => !controller.getSnapshot().busy, "end");
    // The approved one had begun; the other was refused.
    expect(controller.getSnapshot().remaining).toEqual([]);
  });
});
