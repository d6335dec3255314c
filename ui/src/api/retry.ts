// When a failed request may be sent again, and how long to wait first.
// Touches: pure logic and timers.
import { ApiError } from "./errors";

const maxTimerDelay = 2_147_483_647;

// Transport failures, time-outs, rate limits and server errors are worth
// another attempt; everything else would fail the same way again.
export function isRetryable(error: unknown): boolean {
  if (!(error instanceof ApiError)) return false;
  return error.code === "network" || error.code === "request_timeout" || error.status === 429 || error.status >= 500;
}

// Milliseconds to wait before the next attempt: an exponential base (1 s, 2 s,
// 4 s, … up to 64 s, never above the cap), or longer when the service's
// Retry-After (seconds, or a date) asks for more. The result can exceed the
// cap when Retry-After does; callers decide whether to wait that long.
export function retryDelay(attempt: number, retryAfter?: string | null, cap = 60_000): number {
  const base = Math.min(cap, 1000 * 2 ** Math.min(attempt, 6));
  if (retryAfter === null || retryAfter === undefined || retryAfter === "") return base;
  // Servers and proxies may pad the header's value; " 5 " still means five seconds.
  const text = retryAfter.trim();
  const wanted = /^\d+$/.test(text) ? Number(text) * 1000 : Date.parse(text) - Date.now();
  if (!Number.isFinite(wanted)) return base;
  return Math.min(maxTimerDelay, Math.max(base, wanted));
}

// Resolves after `ms`; rejects with the signal's reason as soon as it aborts
// (at once when it already has).
export function sleep(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}
