import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSummaryThrottle } from "./summaryThrottle";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// A send that completes when the test says so.
function manualSend() {
  const sent: number[] = [];
  const settle: (() => void)[] = [];
  const fail: ((error: unknown) => void)[] = [];
  const send = vi.fn(
    (value: number) =>
      new Promise<void>((resolve, reject) => {
        sent.push(value);
        settle.push(resolve);
        fail.push(reject);
      }),
  );
  return { send, sent, settle, fail };
}

describe("createSummaryThrottle", () => {
  it("sends the first value at once and only the newest of a burst 250 ms after that send began", async () => {
    const { send, sent, settle } = manualSend();
    const throttle = createSummaryThrottle(send, vi.fn());
    for (let value = 1; value <= 20; value += 1) {
      throttle.push(value);
      await vi.advanceTimersByTimeAsync(5);
    }
    expect(sent).toEqual([1]);
    settle[0]!();
    await vi.advanceTimersByTimeAsync(149);
    expect(sent).toEqual([1]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([1, 20]);
    settle[1]!();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toEqual([1, 20]);
  });

  it("keeps one send in flight however long it takes, then sends the newest at once", async () => {
    const { send, sent, settle } = manualSend();
    const throttle = createSummaryThrottle(send, vi.fn());
    throttle.push(1);
    throttle.push(2);
    throttle.push(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toEqual([1]);
    settle[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([1, 3]);
  });

  it("hands a failed send to its error callback and goes on with the next value", async () => {
    const { send, sent, fail } = manualSend();
    const onError = vi.fn();
    const throttle = createSummaryThrottle(send, onError);
    throttle.push(1);
    throttle.push(2);
    fail[0]!("desktop_failed");
    await vi.advanceTimersByTimeAsync(250);
    expect(onError).toHaveBeenCalledExactlyOnceWith("desktop_failed");
    expect(sent).toEqual([1, 2]);
  });

  it("sends nothing more once disposed, while a send in flight still completes", async () => {
    const { send, sent, settle } = manualSend();
    const throttle = createSummaryThrottle(send, vi.fn());
    throttle.push(1);
    throttle.push(2);
    throttle.dispose();
    settle[0]!();
    throttle.push(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent).toEqual([1]);
  });
});
