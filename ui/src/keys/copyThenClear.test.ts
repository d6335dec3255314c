import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clipboardClearDelayMs, copyThenClear } from "./copyThenClear";
import { memoryClipboard } from "./testing/memoryClipboard";

const key = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789-ABCD-EFGH-JKMN-PQRS-TVWX-Y0Z1";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("copyThenClear", () => {
  it("clears the clipboard a minute later when it still holds the text", async () => {
    const clipboard = memoryClipboard("before");
    const report = vi.fn();
    await copyThenClear(key, clipboard, report);
    expect(clipboard.text).toBe(key);
    await vi.advanceTimersByTimeAsync(clipboardClearDelayMs - 1);
    expect(clipboard.text).toBe(key);
    await vi.advanceTimersByTimeAsync(1);
    expect(clipboard.text).toBe("");
    expect(report).not.toHaveBeenCalled();
  });

  it("leaves another text alone and reports nothing", async () => {
    const clipboard = memoryClipboard();
    const report = vi.fn();
    await copyThenClear(key, clipboard, report);
    clipboard.text = "something else";
    await vi.advanceTimersByTimeAsync(clipboardClearDelayMs);
    expect(clipboard.text).toBe("something else");
    expect(clipboard.writeText).toHaveBeenCalledOnce();
    expect(report).not.toHaveBeenCalled();
  });

  it.each([
    ["read", { failRead: true }],
    ["clear", { failWrite: true }],
  ])("reports clipboard_clear_failed when the %s fails", async (_, failure) => {
    const clipboard = memoryClipboard();
    const report = vi.fn();
    await copyThenClear(key, clipboard, report);
    Object.assign(clipboard, failure);
    await vi.advanceTimersByTimeAsync(clipboardClearDelayMs);
    expect(report).toHaveBeenCalledExactlyOnceWith("clipboard_clear_failed");
  });

  it("rejects a refused write and schedules nothing", async () => {
    const clipboard = memoryClipboard("before");
    clipboard.failWrite = true;
    const report = vi.fn();
    await expect(copyThenClear(key, clipboard, report)).rejects.toMatchObject({ name: "NotAllowedError" });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("copying twice clears once per copy, each a minute after its own write", async () => {
    const clipboard = memoryClipboard();
    await copyThenClear(key, clipboard, vi.fn());
    await vi.advanceTimersByTimeAsync(30_000);
    clipboard.text = "other";
    await copyThenClear(key, clipboard, vi.fn());
    await vi.advanceTimersByTimeAsync(30_000);
    expect(clipboard.text).toBe("");
    clipboard.text = key;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(clipboard.text).toBe("");
  });
});
