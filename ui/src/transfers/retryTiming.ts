// How long a transfer waits before its next try, and the wait itself.
// Touches: pure logic and timers.

// The largest delay a timer of the page can be set to.
export const largestRetryAfterMs = 2_147_483_647;
// Used when a Retry-After value is present but cannot be read.
export const defaultRetryAfterMs = 300_000;
const backoffBaseMs = 1000;
const backoffCapMs = 60_000;

// 1 s doubling per attempt (counted from 0), 60 s from attempt 6 on.
export function transferBackoff(attempt: number): number {
  return Math.min(backoffCapMs, backoffBaseMs * 2 ** Math.min(attempt, 6));
}

// Resolves after `ms`; rejects with "transfer_cancelled" at once when the
// signal has aborted, or as soon as it aborts.
export function transferSleep(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new Error("transfer_cancelled"));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(new Error("transfer_cancelled"));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
const httpDate = /^[A-Za-z]{3}, \d{2} [A-Za-z]{3} \d{4} \d{2}:\d{2}:\d{2} GMT$/;

function retryAfterSeconds(text: string, now: number): number | null {
  if (/^\d+$/.test(text)) return Number(text);
  if (!httpDate.test(text)) return null;
  const date = Date.parse(text);
  // Whole seconds, rounded up: never earlier than the date asks.
  return Number.isFinite(date) ? Math.ceil((date - now) / 1000) : null;
}

// The wait in milliseconds a Retry-After value (seconds, or an HTTP date)
// asks for: at least 1 s, at most the largest timer delay, 300 s when the
// value is absent or unreadable.
export function parseRetryAfter(value: string | null | undefined, now: number = Date.now()): number {
  const seconds = retryAfterSeconds((value ?? "").trim(), now);
  if (seconds === null) return defaultRetryAfterMs;
  return Math.min(largestRetryAfterMs, Math.max(1, seconds) * 1000);
}
