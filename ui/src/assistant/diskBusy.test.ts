import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { retryWhileDiskBusy } from "./diskBusy";
import { AssistantError } from "./errors";

describe("retryWhileDiskBusy", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each<[string, unknown]>([
    ["a bare code", "assistant_disk_busy"],
    ["an error with that message", new Error("assistant_disk_busy")],
    ["an object with that code", { code: "assistant_disk_busy" }],
  ])("repeats %s 100 ms apart, doubling to 500 ms", async (_label, busy) => {
    const times: number[] = [];
    const start = Date.now();
    const call = vi.fn(async () => {
      times.push(Date.now() - start);
      if (times.length < 6) throw busy;
      return "done";
    });
    const result = retryWhileDiskBusy(call);
    await vi.runAllTimersAsync();
    await expect(result).resolves.toBe("done");
    expect(times).toEqual([0, 100, 300, 700, 1200, 1700]);
  });

  it("gives up with assistant_tool_timeout at the deadline", async () => {
    const call = vi.fn(async () => {
      throw "assistant_disk_busy";
    });
    const result = retryWhileDiskBusy(call, null, { timeoutMs: 1000 });
    const settled = expect(result).rejects.toEqual(new AssistantError("assistant_tool_timeout"));
    await vi.advanceTimersByTimeAsync(1000);
    await settled;
    await expect(result).rejects.toBeInstanceOf(AssistantError);
    // The last wait is cut to the time left, so a try happens at the deadline.
    expect(call).toHaveBeenCalledTimes(5);
  });

  it("passes other failures through and stops when the signal aborts", async () => {
    await expect(retryWhileDiskBusy(async () => Promise.reject("file_io"))).rejects.toBe("file_io");
    const controller = new AbortController();
    const call = vi.fn(async () => Promise.reject("assistant_disk_busy"));
    const result = retryWhileDiskBusy(call, controller.signal);
    const settled = expect(result).rejects.toBe("stop");
    await vi.advanceTimersByTimeAsync(50);
    controller.abort("stop");
    await settled;
    expect(call).toHaveBeenCalledTimes(1);
  });
});
