// The retry loop of the start-up verification: no upper bound on attempts,
// a notice after 8 s, waits of 1, 2, 4, 8 and then 15 s (longer when the
// service's Retry-After asks for it).
// Touches: timers.
import { ApiError, isRetryable, retryDelay, sleep } from "../api";

export const delayedAfterMs = 8000;
const startupRetryCapMs = 15_000;

export async function startupRetry<T>(
  operation: () => Promise<T>,
  signal: AbortSignal,
  onDelayed: () => void,
): Promise<T> {
  const timer = setTimeout(() => {
    if (!signal.aborted) onDelayed();
  }, delayedAfterMs);
  try {
    for (let attempt = 0; ; attempt++) {
      if (signal.aborted) throw signal.reason;
      try {
        return await operation();
      } catch (error) {
        if (signal.aborted) throw signal.reason;
        if (!isRetryable(error)) throw error;
        const retryAfter = error instanceof ApiError ? error.retryAfter : null;
        await sleep(retryDelay(attempt, retryAfter, startupRetryCapMs), signal);
      }
    }
  } finally {
    clearTimeout(timer);
  }
}
