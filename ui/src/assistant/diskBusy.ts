// Native assistant work is exclusive: a command that finds the disk work of
// another one running answers "assistant_disk_busy" at once instead of
// waiting. Callers repeat it for a while here.
// Touches: pure logic and timers.
import { AssistantError } from "./errors";

export interface DiskBusyOptions {
  timeoutMs?: number;
  retryDelayMs?: number;
}

const longestDelayMs = 500;

// A bare code, an error with that message, or an object with that code.
function isDiskBusy(error: unknown): boolean {
  if (error === "assistant_disk_busy") return true;
  if (typeof error !== "object" || error === null) return false;
  const { code, message } = error as { code?: unknown; message?: unknown };
  return code === "assistant_disk_busy" || (error instanceof Error && message === "assistant_disk_busy");
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("Aborted", "AbortError");
}

function wait(ms: number, signal: AbortSignal | null | undefined): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortReason(signal));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortReason(signal!));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// Repeats the call while it fails with "assistant_disk_busy": 100 ms apart,
// doubling to 500 ms, for up to 60 s, then "assistant_tool_timeout". Other
// failures pass through; the signal ends the waiting.
export async function retryWhileDiskBusy<T>(
  call: () => Promise<T>,
  signal?: AbortSignal | null,
  { timeoutMs = 60_000, retryDelayMs = 100 }: DiskBusyOptions = {},
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let delay = retryDelayMs;
  for (;;) {
    if (signal?.aborted) throw abortReason(signal);
    try {
      return await call();
    } catch (error) {
      if (!isDiskBusy(error)) throw error;
    }
    const left = deadline - Date.now();
    if (left <= 0) throw new AssistantError("assistant_tool_timeout");
    await wait(Math.min(delay, left), signal);
    delay = Math.min(delay * 2, longestDelayMs);
  }
}
