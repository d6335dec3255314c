import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "./errors";
import { isRetryable, retryDelay, sleep } from "./retry";

describe("isRetryable", () => {
  it.each<[unknown, boolean]>([
    [new ApiError(0, "network"), true],
    [new ApiError(0, "request_timeout"), true],
    [new ApiError(429, "too_many_requests"), true],
    [new ApiError(500, "internal_error"), true],
    [new ApiError(502, "invalid_response"), true],
    [new ApiError(499, "unknown"), false],
    [new ApiError(404, "not_found"), false],
    [new ApiError(0, "invalid_response"), false],
    [new Error("network"), false],
    ["network", false],
  ])("%o: %s", (error, retryable) => {
    expect(isRetryable(error)).toBe(retryable);
  });
});

describe("retryDelay", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2025-01-01T00:00:00Z"));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each<[number, string | null | undefined, number | undefined, number]>([
    [0, undefined, undefined, 1000],
    [1, null, undefined, 2000],
    [5, "", undefined, 32_000],
    [6, null, undefined, 60_000],
    [20, null, undefined, 60_000],
    [3, null, 5000, 5000],
    [0, "5", undefined, 5000],
    [0, "0", undefined, 1000],
    [2, "1", undefined, 4000],
    [2, " 5 ", undefined, 5000],
    [0, "120", undefined, 120_000],
    [0, "99999999999", undefined, 2_147_483_647],
    [0, "Wed, 01 Jan 2025 00:00:30 GMT", undefined, 30_000],
    [1, "Fri, 31 Jan 2025 00:00:00 GMT", undefined, 2_147_483_647],
    [1, "Tue, 31 Dec 2024 23:00:00 GMT", undefined, 2000],
    [1, "soon", undefined, 2000],
  ])("attempt %d with Retry-After %j and cap %j waits %d ms", (attempt, retryAfter, cap, delay) => {
    expect(retryDelay(attempt, retryAfter, cap)).toBe(delay);
  });
});

describe("sleep", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("resolves after the time", async () => {
    const done = vi.fn();
    void sleep(1000).then(done);
    await vi.advanceTimersByTimeAsync(999);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toHaveBeenCalledOnce();
  });

  it("rejects with the abort reason as soon as the signal aborts, and drops its timer", async () => {
    const controller = new AbortController();
    const slept = sleep(60_000, controller.signal);
    const reason = new DOMException("stopped", "AbortError");
    controller.abort(reason);
    await expect(slept).rejects.toBe(reason);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("rejects at once when the signal has already aborted", async () => {
    await expect(sleep(1000, AbortSignal.abort("gone"))).rejects.toBe("gone");
    expect(vi.getTimerCount()).toBe(0);
  });
});
