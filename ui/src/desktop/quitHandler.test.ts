import { describe, expect, it, vi } from "vitest";
import { quitHandler } from "./quitHandler";

function setup(answer: Promise<boolean> | boolean, dispose: () => Promise<void> = async () => {}) {
  const deps = {
    engine: vi.fn(() => ({ dispose: vi.fn(dispose) })),
    ask: vi.fn(() => Promise.resolve(answer)),
    reply: vi.fn(async (_id: unknown, _accepted: boolean) => {}),
    report: vi.fn(),
  };
  return { deps, handle: quitHandler(deps) };
}

describe("quitHandler", () => {
  it("on consent stops the work, then replies yes", async () => {
    const order: string[] = [];
    const { deps, handle } = setup(true, async () => void order.push("dispose"));
    deps.reply.mockImplementation(async () => void order.push("reply"));
    await handle(7);
    expect(order).toEqual(["dispose", "reply"]);
    expect(deps.reply).toHaveBeenCalledExactlyOnceWith(7, true);
    expect(deps.report).not.toHaveBeenCalled();
  });

  it("on refusal replies no and disposes nothing", async () => {
    const { deps, handle } = setup(false);
    await handle(3);
    expect(deps.reply).toHaveBeenCalledExactlyOnceWith(3, false);
    expect(deps.engine).not.toHaveBeenCalled();
  });

  it("ignores a second question while the first is open, and takes the next one after", async () => {
    let answer!: (accepted: boolean) => void;
    const { deps, handle } = setup(new Promise<boolean>((resolve) => (answer = resolve)));
    const first = handle(1);
    await handle(2);
    expect(deps.ask).toHaveBeenCalledTimes(1);
    answer(false);
    await first;
    await handle(3);
    expect(deps.reply.mock.calls).toEqual([
      [1, false],
      [3, false],
    ]);
  });

  it("still quits when stopping the work fails, and reports it", async () => {
    const { deps, handle } = setup(true, () => Promise.reject(new Error("busy")));
    await handle(4);
    expect(deps.report).toHaveBeenCalledTimes(1);
    expect(deps.reply).toHaveBeenCalledExactlyOnceWith(4, true);
  });

  it("reports a failed question or reply, and is ready for the next question", async () => {
    const { deps, handle } = setup(true);
    deps.ask.mockRejectedValueOnce("dialog");
    await handle(5);
    deps.reply.mockRejectedValueOnce("gone");
    await handle(6);
    expect(deps.report).toHaveBeenCalledTimes(2);
    expect(deps.ask).toHaveBeenCalledTimes(2);
  });

  it("quits without anything to stop", async () => {
    const { deps, handle } = setup(true);
    deps.engine.mockReturnValue(undefined as never);
    await handle(8);
    expect(deps.reply).toHaveBeenCalledExactlyOnceWith(8, true);
  });
});
