// Time limits of tool work: an idle limit that restarts while the work shows
// progress, and a pool that runs uploads a few at a time.
// Touches: pure logic (timers).
import { ConcurrencyLimiter } from "../../transfers/limiter";
import { AssistantError } from "../errors";

export interface ActivityProgress {
  token: string;
  active: boolean;
}

export interface ActivityOptions<T> {
  signal: AbortSignal;
  idleMs?: number;
  graceMs?: number;
  // Asked at the end of every idle period.
  progress?: () => ActivityProgress;
  // Runs when the call times out (the owner cancels the native activity).
  onTimeout?: () => void;
  // Receives the running call, so that an owner can follow a call it gave up on.
  started?: (running: Promise<T>) => void;
}

// Runs `call` with its own signal. When an idle period passes without active
// work or a new progress token, the call's signal is aborted with
// "assistant_tool_timeout"; with a grace period the call may still finish.
export function withActivityTimeout<T>(call: (signal: AbortSignal) => Promise<T>, options: ActivityOptions<T>) {
  const { signal, idleMs = 60_000, graceMs = 0, progress, onTimeout } = options;
  const controller = new AbortController();
  return new Promise<{ value: T; timedOut: boolean }>((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let timedOut = false;
    let settled = false;
    let last = progress?.().token;
    const finish = (action: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      signal.removeEventListener("abort", stop);
      action();
    };
    const stop = () => {
      controller.abort(signal.reason);
      finish(() => reject(signal.reason));
    };
    const check = () => {
      const now = progress?.();
      if (now !== undefined && (now.active || now.token !== last)) {
        last = now.token;
        timer = setTimeout(check, idleMs);
        return;
      }
      const error = new AssistantError("assistant_tool_timeout");
      timedOut = true;
      controller.abort(error);
      onTimeout?.();
      if (graceMs > 0) timer = setTimeout(() => finish(() => reject(error)), graceMs);
      else finish(() => reject(error));
    };
    if (signal.aborted) return stop();
    signal.addEventListener("abort", stop, { once: true });
    timer = setTimeout(check, idleMs);
    const running = Promise.resolve().then(() => call(controller.signal));
    options.started?.(running);
    running.then(
      (value) => finish(() => resolve({ value, timedOut })),
      (error: unknown) => finish(() => reject(error)),
    );
  });
}

// Runs `worker` over every item, at most `limit` at a time through the
// queue; the first failure stops the items not yet started and is rethrown.
export async function runParallel<T, R>(
  items: readonly T[],
  worker: (item: T, index: number) => Promise<R>,
  queue: ConcurrencyLimiter = new ConcurrencyLimiter(6),
): Promise<R[]> {
  const results: R[] = new Array<R>(items.length);
  let next = 0;
  let failed = false;
  let failure: unknown;
  const runner = async () => {
    while (!failed && next < items.length) {
      const index = next++;
      try {
        results[index] = await queue.run(() => (failed ? (undefined as R) : worker(items[index]!, index)));
      } catch (error) {
        if (!failed) failure = error;
        failed = true;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(queue.limit, items.length) }, runner));
  if (failed) throw failure;
  return results;
}
